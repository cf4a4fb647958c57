/*
 * Plays the endpoint's side of the link. Node writes enter through on_write and are assembled into
 * frames, checked against the protocol and answered. Replies and link drops queue in an outbox
 * that take_output drains, and an eventfd mirrors whether the outbox holds anything. One mutex
 * guards all state, and one condition variable wakes both the outbox reader and the test's waits
 * for requests and trap answers. Faults set by a test change how replies are framed, split,
 * withheld or cut off.
 */
#include "testing/endpoint_sim/endpoint_sim.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace tyvo::testing::sim {

EndpointSim::EndpointSim(EndpointState state) : state_(std::move(state)) {
  // Non-blocking, so emptying the counter in take_output never stalls. If eventfd fails the
  // descriptor stays negative, and the destructor skips it.
  output_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

EndpointSim::~EndpointSim() {
  if (output_fd_ >= 0) close(output_fd_);
}

void EndpointSim::on_connected() {
  std::lock_guard<std::mutex> lock(mutex_);
  connected_ = true;
  // A new connection discards half-assembled bytes and restarts pid numbering at 1.
  assembler_ = FrameAssembler();
  expected_pid_ = 1;
  if (trap_on_connect_) push_raw(trap_frame());
}

void EndpointSim::on_write(std::span<const uint8_t> piece) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!connected_) return;
  bytes_from_node_ += piece.size();
  // Writes that are empty or longer than kWriteLimit are logged as violations but still fed to the
  // assembler.
  if (piece.empty() || piece.size() > kWriteLimit) {
    violations_.push_back("write of " + std::to_string(piece.size()) + " bytes");
  }
  const size_t rejected = assembler_.rejected_bytes();
  for (const NodeFrame& frame : assembler_.feed(piece)) {
    handle_frame(frame);
    // Once a frame drops the link, such as an answered reboot, the rest of this write is ignored.
    if (!connected_) return;
  }
  if (assembler_.rejected_bytes() != rejected) {
    violations_.push_back(std::to_string(assembler_.rejected_bytes() - rejected) + " bytes outside frames");
  }
}

void EndpointSim::handle_frame(const NodeFrame& frame) {
  std::string why;
  auto message = decode_message(frame.payload, &why);
  if (!message) {
    violations_.push_back("malformed message: " + why);
    return;
  }
  // A trap answer must use pid 0, and it restarts pid numbering so the next request is expected
  // under pid 1.
  if (message->opcode == op::kTrapRepress) {
    if (frame.pid != 0) violations_.push_back("trap answer with pid " + std::to_string(frame.pid));
    ++trap_answers_;
    expected_pid_ = 1;
    changed_.notify_all();
    return;
  }
  if (frame.pid != expected_pid_) {
    violations_.push_back("request pid " + std::to_string(frame.pid) + ", expected " + std::to_string(expected_pid_));
  }
  // The expected pid follows the pid actually received, wrapping from 65535 to 0, so one wrong pid
  // logs one violation rather than a chain of them.
  expected_pid_ = static_cast<uint16_t>(frame.pid + 1);
  requests_.push_back({frame.pid, *message});
  changed_.notify_all();
  handle_request(requests_.back());
}

void EndpointSim::handle_request(const Request& request) {
  // The countdown drops the link on the request that brings it to 0, so a value of 2 drops on the
  // second request, which gets no reply.
  if (faults_.drop_link_after_requests > 0 && --faults_.drop_link_after_requests == 0) {
    drop_link();
    return;
  }
  // A withheld reply still leaves the request recorded in requests_.
  if (faults_.withheld_replies > 0) {
    --faults_.withheld_replies;
    return;
  }
  if (request.message.attribute == attr::kSampleGetStream) {
    stream(request.pid, request.message);
    return;
  }
  const bool drops_afterwards = request.message.attribute == attr::kReboot ||
                                request.message.attribute == attr::kDisconnect ||
                                request.message.attribute == attr::kSleepNow;
  auto reply = answer(request.message);
  if (reply) {
    if (faults_.short_replies > 0 && reply->data && reply->data->size() > 1) {
      --faults_.short_replies;
      reply->data->resize(1);
    }
    send({{request.pid, encode_message(*reply)}}, true);
  }
  // Reboot, disconnect and sleep drop the link only after their OK reply is queued, so the reply
  // reaches the node first.
  if (drops_afterwards && reply && reply->status == status::kOk) drop_link();
}

void EndpointSim::drop_link() {
  // With connected_ false, on_write ignores every write until on_connected runs again.
  connected_ = false;
  push({Output::DropLink, {}});
}

Bytes EndpointSim::trap_frame() const {
  Message trap;
  trap.opcode = op::kTrap;
  const TrapContent& content = state_.trap;
  if (content.stream_version) trap.params[0] = *content.stream_version;
  if (content.compression_version) trap.params[1] = *content.compression_version;
  if (content.feature_word) trap.params[2] = *content.feature_word;
  trap.data = Bytes{content.flags};
  trap.data->insert(trap.data->end(), content.after_flags.begin(), content.after_flags.end());
  // Traps always travel under pid 0.
  return encode_frame(0, encode_message(trap));
}

void EndpointSim::send(const std::vector<Frame>& frames, bool with_faults) {
  std::vector<Bytes> out;
  for (const Frame& frame : frames) {
    Bytes encoded = encode_frame(frame.pid, frame.payload);
    // A trap is prepended to the reply inside the same buffer, so both can arrive in one
    // notification.
    if (with_faults && faults_.traps_before_reply > 0) {
      --faults_.traps_before_reply;
      Bytes both = trap_frame();
      both.insert(both.end(), encoded.begin(), encoded.end());
      encoded = std::move(both);
    }
    if (with_faults && faults_.wrong_pid_decoys > 0) {
      --faults_.wrong_pid_decoys;
      // The decoy goes out ahead of the real frame with the same payload under the next pid, and 0
      // is skipped on wrap, so 65535 becomes 1.
      uint16_t other = static_cast<uint16_t>(frame.pid + 1);
      if (other == 0) other = 1;
      out.push_back(encode_frame(other, frame.payload));
    }
    if (with_faults && faults_.bad_checksum_decoys > 0) {
      --faults_.bad_checksum_decoys;
      out.push_back(encode_frame(frame.pid, frame.payload, /*damage_checksum=*/true));
    }
    if (with_faults && faults_.noisy_replies > 0) {
      --faults_.noisy_replies;
      Bytes noise;
      for (int i = 0; i < 13; ++i) {
        // A linear congruential step; each noise byte is bits 16 to 23 of the new seed.
        noise_seed_ = noise_seed_ * 1103515245 + 12345;
        const auto byte = static_cast<uint8_t>(noise_seed_ >> 16);
        noise.push_back(byte == 0x55 ? 0x54 : byte);  // never a preamble: the frame behind stays whole
      }
      out.push_back(std::move(noise));
    }
    out.push_back(std::move(encoded));
  }

  // Merging joins every piece before the split into notifications, so frame borders can fall
  // anywhere inside a notification.
  if (faults_.merged) {
    Bytes joined;
    for (const Bytes& piece : out) joined.insert(joined.end(), piece.begin(), piece.end());
    push_raw(joined);
  } else {
    for (const Bytes& piece : out) push_raw(piece);
  }
}

void EndpointSim::push_raw(const Bytes& frame) {
  // A notification_size of 0 counts as 1. A 30-byte frame with size 20 goes out as 20 bytes and
  // then 10.
  const size_t size = std::max<size_t>(faults_.notification_size, 1);
  for (size_t at = 0; at < frame.size(); at += size) {
    const size_t n = std::min(size, frame.size() - at);
    push({Output::Notify,
          Bytes(frame.begin() + static_cast<std::ptrdiff_t>(at), frame.begin() + static_cast<std::ptrdiff_t>(at + n))});
  }
}

void EndpointSim::push(Output output) {
  bytes_to_node_ += output.bytes.size();
  outbox_.push_back(std::move(output));
  // Each push adds 1 to the eventfd counter, and take_output reads it back to 0 once the outbox is
  // empty.
  const uint64_t one = 1;
  (void)!write(output_fd_, &one, sizeof one);
  changed_.notify_all();
}

std::optional<Output> EndpointSim::take_output(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns nothing if no output is queued within the timeout.
  if (!changed_.wait_for(lock, timeout, [&] { return !outbox_.empty(); })) return std::nullopt;
  Output output = std::move(outbox_.front());
  outbox_.pop_front();
  if (outbox_.empty()) {
    uint64_t count = 0;
    (void)!read(output_fd_, &count, sizeof count);
  }
  return output;
}

void EndpointSim::set_trap_on_connect(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  trap_on_connect_ = on;
}

void EndpointSim::send_trap() {
  std::lock_guard<std::mutex> lock(mutex_);
  push_raw(trap_frame());
}

void EndpointSim::set_faults(const Faults& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
}

void EndpointSim::with_state(const std::function<void(EndpointState&)>& change) {
  std::lock_guard<std::mutex> lock(mutex_);
  change(state_);
}

// Returns a copy taken under the lock, so the caller never touches the live state.
EndpointState EndpointSim::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

std::vector<Request> EndpointSim::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

size_t EndpointSim::count_requests(uint16_t attribute) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                           [&](const Request& r) { return r.message.attribute == attribute; }));
}

// Woken through changed_, which is notified on each recorded request, each trap answer and each
// push.
bool EndpointSim::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

size_t EndpointSim::bytes_from_node() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_from_node_;
}

size_t EndpointSim::bytes_to_node() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_to_node_;
}

bool EndpointSim::wait_for_trap_answers(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return trap_answers_ >= count; });
}

int EndpointSim::trap_answers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return trap_answers_;
}

std::vector<std::string> EndpointSim::violations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return violations_;
}

}  // namespace tyvo::testing::sim
