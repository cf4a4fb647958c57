// Drives one command as the endpoint would answer it, through the same sequencing the engine
// uses, with replies written word by word (not by the codec under test).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "libtyvo/src/bytes.h"
#include "libtyvo/src/cmd.h"
#include "libtyvo/src/exchange.h"
#include "libtyvo/src/packet.h"

namespace tyvo::cmd_test {

using bytes::Bytes;

// A reply message from the endpoint: GETRESP, status, parameters by index, data.
struct Reply {
  uint16_t status = 0;
  std::map<uint8_t, uint16_t> params;
  bool has_data = false;  // without it the reply has no data fields at all
  Bytes data;
};

inline Reply ok() { return Reply{}; }
inline Reply ok(Bytes data, std::map<uint8_t, uint16_t> params = {}) {
  return Reply{0, std::move(params), true, std::move(data)};
}
inline Reply ok_without_data(std::map<uint8_t, uint16_t> params) { return Reply{0, std::move(params), false, {}}; }
inline Reply failing(uint16_t status) { return Reply{status, {}, false, {}}; }
inline Reply failing(uint16_t status, Bytes data) { return Reply{status, {}, true, std::move(data)}; }

inline Bytes encode(const Reply& reply) {
  Bytes out;
  auto pair = [&](uint16_t ctrl, uint16_t val) {
    bytes::append_le(out, ctrl, 2);
    bytes::append_le(out, val, 2);
  };
  pair(packet::QOMB_CTL_OPCODE, packet::QOMB_OPCODE_GETRESP);
  pair(packet::QOMB_CTL_STATUS, reply.status);
  for (const auto& [k, v] : reply.params) pair(static_cast<uint16_t>(packet::QOMB_CTL_PARAM_0 + k), v);
  if (reply.has_data) {
    pair(packet::QOMB_CTL_DATA_LENGTH, static_cast<uint16_t>(reply.data.size()));
    bytes::append_le(out, packet::QOMB_CTL_DATA, 2);
    out.insert(out.end(), reply.data.begin(), reply.data.end());
  }
  return out;
}

// A frame as the endpoint sends it: checksum high byte first.
inline Bytes endpoint_frame(uint16_t pid, const Bytes& payload) {
  Bytes frame = packet::Packet::from_pid_and_bytes(pid, payload).to_bytes();
  std::swap(frame[frame.size() - 2], frame[frame.size() - 1]);
  return frame;
}

template <class T>
class CommandDriver {
 public:
  // `make` builds the command from the sending end of its reply channel.
  template <class Make>
  explicit CommandDriver(Make make) : CommandDriver(cmd::reply_channel<T>(), make) {}

  // Answers the request sent last (pid of that request unless given).
  void reply(const Reply& reply, std::optional<uint16_t> pid = std::nullopt) {
    feed(endpoint_frame(pid.value_or(exchange_.last_sent_pid()), encode(reply)));
  }

  void feed(const Bytes& bytes) {
    auto received = exchange_.bytes_received(bytes);
    for (const Bytes& frame : received.to_send) record(frame);
  }

  // The requests the command sent, parsed, in order.
  const std::vector<packet::Qomb>& requests() const { return requests_; }
  const packet::Qomb& last_request() const { return requests_.back(); }
  bool active() const { return exchange_.has_command(); }

  // The delivered result; fails the test when none arrived.
  errors::Result<T> result() {
    auto received = rx_.wait_for(std::chrono::milliseconds(0));
    EXPECT_EQ(received.outcome, reply::WaitOutcome::Value);
    if (!received.value) return errors::make_error<errors::TimeoutError>();
    return std::move(*received.value);
  }
  T value() {
    auto r = result();
    if (!r) {
      ADD_FAILURE() << "command failed: " << *r.error();
      return T{};
    }
    return std::move(*r);
  }
  reply::WaitOutcome wait(std::chrono::milliseconds timeout) { return rx_.wait_for(timeout).outcome; }

  exchange::Exchange& exchange() { return exchange_; }

 private:
  template <class Make>
  CommandDriver(cmd::ReplyChannel<T> channel, Make make) : rx_(std::move(channel.receiver)) {
    if (auto first = exchange_.start(make(std::move(channel.sender)))) record(*first);
  }

  void record(const Bytes& frame) {
    // The node writes its checksum low byte first; swap it back for the endpoint-side finder.
    Bytes as_endpoint = frame;
    std::swap(as_endpoint[as_endpoint.size() - 2], as_endpoint[as_endpoint.size() - 1]);
    auto found = packet::Packet::from_bytes(as_endpoint);
    ASSERT_TRUE(found.packet.has_value());
    requests_.push_back(packet::Qomb::from(found.packet->payload));
  }

  exchange::Exchange exchange_;
  cmd::ReplyRx<T> rx_;
  std::vector<packet::Qomb> requests_;
};

inline uint16_t attribute_of(const packet::Qomb& request) { return request.attribute.val; }

}  // namespace tyvo::cmd_test
