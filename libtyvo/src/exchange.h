// The sequencing of one connection's requests and replies, without threads or I/O: numbers
// the active command's requests, cuts received bytes into frames, answers traps and hands each
// reply that belongs to the active command to it. The protocol engine wraps it with its
// locks, its threads and the transport.
//
// A frame belongs to the active command when its pid is 0 or the pid of the last request
// sent. A trap sets the pid back to 0 and is answered at once; the frames that follow it in
// the same batch are dropped.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "libtyvo/src/cmd.h"
#include "libtyvo/src/packet.h"

namespace tyvo::exchange {

using bytes::Bytes;

// What one batch of received bytes produced: the frames to send, in order, and the trap seen.
struct Received {
  std::vector<Bytes> to_send;
  std::optional<packet::Qomb> trap;
};

class Exchange {
 public:
  // Makes `command` the active command and returns its first request framed. When a command
  // is already active the new one is dropped (its reply channel closes) and the active one's
  // current request goes out again under a fresh pid.
  std::optional<Bytes> start(std::unique_ptr<cmd::Cmd> command);

  Received bytes_received(std::span<const uint8_t> data);

  bool has_command() const { return cmd_ != nullptr; }
  uint16_t last_sent_pid() const { return last_sent_pid_; }
  // Bytes of an unfinished frame kept for the next batch.
  size_t buffered() const { return buffer_.size(); }

 private:
  Bytes frame_request(const Bytes& payload);
  void route_reply(packet::Qomb reply, Received& received);

  Bytes buffer_;
  packet::FrameScanner scanner_;  // its place in the unfinished frame at the front of buffer_
  uint16_t last_sent_pid_ = 0;
  std::unique_ptr<cmd::Cmd> cmd_;
};

}  // namespace tyvo::exchange
