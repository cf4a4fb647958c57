// A simulated endpoint: it reassembles the node's writes into frames (each write no longer
// than the link's 20 bytes), answers every attribute the node uses from its `EndpointState`,
// sends traps, and misbehaves on request through its fault knobs. What it sends goes into an
// outbox of notifications and link drops that a link (a socketpair server, or the simulated
// BlueZ) takes out and delivers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/endpoint_sim/endpoint_state.h"
#include "testing/endpoint_sim/wire.h"

namespace tyvo::testing::sim {

// The largest write the node may make, and the default size of a notification.
inline constexpr size_t kWriteLimit = 20;

// Fault knobs. Counters count down as they are used.
struct Faults {
  int withheld_replies = 0;                     // requests that get no answer at all
  int wrong_pid_decoys = 0;                     // replies preceded by a copy under another pid
  int bad_checksum_decoys = 0;                  // replies preceded by a copy with a broken checksum
  int noisy_replies = 0;                        // replies preceded by garbage bytes
  int short_replies = 0;                        // replies whose data is cut to one byte
  int short_chunks = 0;                         // stream chunks cut to one byte
  int traps_before_reply = 0;                   // replies preceded by a trap in the same notification
  int drop_link_after_requests = -1;            // the link goes when this many more requests came in
  int drop_link_after_chunks = -1;              // the link goes mid-stream after this many chunks
  std::optional<uint16_t> stream_repeat_index;  // this chunk goes out twice
  std::optional<uint16_t> stream_skip_index;    // this chunk never goes out
  // Shape of the notifications: at most this many bytes each; merged: the frames of one
  // answer are one byte stream cut at that size, so a notification can end one frame and
  // start the next. Not merged: every frame starts a notification of its own.
  size_t notification_size = kWriteLimit;
  bool merged = false;
};

// A request as the endpoint received it.
struct Request {
  uint16_t pid = 0;
  Message message;
};

struct Output {
  enum Kind { Notify, DropLink } kind = Notify;
  Bytes bytes;
};

class EndpointSim {
 public:
  explicit EndpointSim(EndpointState state = {});
  ~EndpointSim();

  EndpointSim(const EndpointSim&) = delete;
  EndpointSim& operator=(const EndpointSim&) = delete;

  // ---- the link's side ----
  // A new connection: the endpoint forgets half-received frames and, when `trap_on_connect`
  // is set (the default), sends its trap.
  void on_connected();
  // One write of the node.
  void on_write(std::span<const uint8_t> piece);
  // Waits at most `timeout` for the next thing to deliver.
  std::optional<Output> take_output(std::chrono::milliseconds timeout);
  // Readable (an eventfd) while the outbox holds something.
  int output_fd() const { return output_fd_; }

  // ---- the test's side ----
  void set_trap_on_connect(bool on);
  void send_trap();
  void set_faults(const Faults& faults);
  void with_state(const std::function<void(EndpointState&)>& change);
  EndpointState state() const;

  std::vector<Request> requests() const;
  // Requests whose attribute is `attribute`.
  size_t count_requests(uint16_t attribute) const;
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout) const;
  int trap_answers() const;
  bool wait_for_trap_answers(int count, std::chrono::milliseconds timeout) const;
  // Bytes the node wrote, and bytes the endpoint put in its notifications.
  size_t bytes_from_node() const;
  size_t bytes_to_node() const;
  // Everything the node did wrong: oversized or empty writes, bytes outside frames, malformed
  // messages, requests out of pid order.
  std::vector<std::string> violations() const;

 private:
  void handle_frame(const NodeFrame& frame);
  void handle_request(const Request& request);
  // The answer to one request; none when the endpoint gives none.
  std::optional<Message> answer(const Message& request);
  void stream(uint16_t pid, const Message& request);
  void dfu(const Message& request, Message& reply);
  Bytes trap_frame() const;
  struct Frame {
    uint16_t pid;
    Bytes payload;
  };
  // Shapes the frames of one answer (decoys, noise, notification sizes) into the outbox.
  void send(const std::vector<Frame>& frames, bool with_faults);
  // Bytes cut into notifications of the configured size.
  void push_raw(const Bytes& frame);
  void push(Output output);
  void drop_link();

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  EndpointState state_;
  Faults faults_;
  FrameAssembler assembler_;
  bool trap_on_connect_ = true;
  bool connected_ = true;
  uint16_t expected_pid_ = 1;
  int trap_answers_ = 0;
  size_t bytes_from_node_ = 0;
  size_t bytes_to_node_ = 0;
  std::vector<Request> requests_;
  std::vector<std::string> violations_;
  std::deque<Output> outbox_;
  int output_fd_ = -1;
  uint32_t noise_seed_ = 1;

  // Firmware update in progress.
  struct Dfu {
    bool started = false;
    uint32_t length = 0;
    Bytes digest;
    Bytes image;
    uint16_t next_packet = 0;
    bool out_of_order = false;
  } dfu_;
};

}  // namespace tyvo::testing::sim
