/*
 * Exchange keeps four pieces of state: the receive buffer, the frame scanner's place in it, the
 * last pid it sent and the active command. start and route_reply frame requests with fresh pids.
 * bytes_received cuts frames out of the buffer, answers a trap and passes matching replies to the
 * active command.
 */
#include "libtyvo/src/exchange.h"

namespace tyvo::exchange {

using packet::Packet;
using packet::Qomb;

Bytes Exchange::frame_request(const Bytes& payload) {
  // Pre-incremented, so the first request after a trap or after construction goes out with pid 1.
  ++last_sent_pid_;  // wraps from 65535 to 0
  return Packet::from_pid_and_bytes(last_sent_pid_, payload).to_bytes();
}

std::optional<Bytes> Exchange::start(std::unique_ptr<cmd::Cmd> command) {
  if (!cmd_) cmd_ = std::move(command);
  // If a command was already active, the new one is still held here and is destroyed now.
  command.reset();
  if (!cmd_) return std::nullopt;
  auto payload = cmd_->next();
  if (!payload) return std::nullopt;
  return frame_request(*payload);
}

Received Exchange::bytes_received(std::span<const uint8_t> data) {
  buffer_.insert(buffer_.end(), data.begin(), data.end());
  std::vector<Packet> batch;
  size_t offset = 0;
  for (;;) {
    auto found = scanner_.scan(std::span(buffer_).subspan(offset));
    offset += found.skip;
    if (!found.packet) break;  // the scanner keeps its place in the unfinished rest
    offset += found.packet->size();
    batch.push_back(std::move(*found.packet));
  }
  // Only bytes before the end of the last whole frame are dropped, so a partial frame stays
  // buffered.
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(offset));

  Received received;
  for (Packet& frame : batch) {
    if (frame.pid != 0 && frame.pid != last_sent_pid_) continue;  // a reply to an older request
    Qomb message = Qomb::from(frame.payload);
    if (message.is_trap()) {
      // From now on only pid-0 frames and replies to the next request are accepted. The repress
      // answer is framed with pid 0.
      last_sent_pid_ = 0;
      received.to_send.push_back(Packet::from_pid_and_bytes(0, Qomb::trap_repress().get_payload()).to_bytes());
      received.trap = std::move(message);
      break;
    }
    route_reply(std::move(message), received);
  }
  return received;
}

void Exchange::route_reply(Qomb reply, Received& received) {
  if (!cmd_) return;
  // next() runs even after the finishing reply, and the command is released only afterwards.
  const bool finished = cmd_->store_result(std::move(reply));
  // A request produced together with the finishing reply still goes out.
  if (auto payload = cmd_->next()) received.to_send.push_back(frame_request(*payload));
  if (finished) cmd_.reset();
}

}  // namespace tyvo::exchange
