// The stream a worker serves one connection through: cpp-httplib reads the request and writes the
// answer through it. Every read ends by the request's deadline and is also bounded by the read
// time-out; the head bytes the room has already read come first; at most `max_head_bytes` are
// handed out before the head was read, and a client too slow to send its head, or whose head is
// too long, gets no answer through it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "installation-service/kit/poll_wait.h"
#include "installation-service/kit/request_head.h"
#include "installation-service/kit/server.h"

namespace tyvo::kit {

class DeadlineStream final : public httplib::Stream {
 public:
  // `arrived`: the bytes of the connection read so far (the head, maybe more).
  DeadlineStream(int socket, const EngineOptions& options, Clock::time_point deadline, std::string arrived);

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* data, size_t size) override;
  // A client cut off before its head was in gets no answer; a late body still gets its 400.
  ssize_t write(const char* data, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  int socket() const override { return socket_; }

  // The request line and headers are in: what follows (a body) is bounded elsewhere.
  void HeadRead(const BodyFraming& framing, bool expects_continue);
  // What the client may still send after the head: the part of the body its head announced that
  // has not arrived yet, up to 32 times the cap, so that a client sending a body over the cap
  // whole before it reads still gets its 413 (none past a head that was too long).
  std::size_t Owed() const;
  bool head_too_long() const { return head_too_long_; }
  // Whether any answer bytes went out.
  bool answered() const { return answered_; }
  // Writes `text` whole, past the cut-off too.
  void Answer(std::string_view text);
  // Tells a client that waits for it to send its body; once. The body then has until the later of
  // the deadline and the read time-out (at most a request's deadline) from now.
  void Continue();

 private:
  std::chrono::milliseconds ReadWait() const;
  ssize_t Receive(char* data, std::size_t size);
  ssize_t Send(const char* data, std::size_t size);

  int socket_;
  const EngineOptions& options_;
  Clock::time_point deadline_;
  std::string arrived_;
  std::size_t arrived_at_ = 0;  // what of `arrived_` is handed out
  char buffer_[4096];
  std::size_t begin_ = 0, end_ = 0;
  std::size_t head_bytes_ = 0;
  std::size_t received_ = 0;    // from the client so far, `arrived` included
  std::size_t body_bound_ = 0;  // the most a body may take after the head
  bool head_read_ = false;
  bool expects_continue_ = false;
  bool head_too_long_ = false;
  bool timed_out_ = false;
  bool answered_ = false;
};

// Reads the body of the request served through `stream`, framed as its head says, at most `cap`
// bytes, into `body`.
BodyOutcome ReadRequestBody(DeadlineStream& stream, const BodyFraming& framing, std::size_t cap, std::string& body);

}  // namespace tyvo::kit
