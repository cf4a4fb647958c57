// The interface of every endpoint command. A command is a small state machine: `next` gives
// the request to send now, `store_result` takes the endpoint's reply and says whether the
// command is finished. The result goes once, on the command's reply channel, to the caller
// waiting for it.
//
// Calling order, kept by whoever drives the command: `next` once when it becomes active; then
// for every reply that belongs to it, `store_result` followed by `next`.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "libtyvo/src/bytes.h"
#include "libtyvo/src/errors.h"
#include "libtyvo/src/packet.h"
#include "libtyvo/src/reply.h"

namespace tyvo::cmd {

using bytes::Bytes;

template <class T>
using ReplyTx = reply::Sender<errors::Result<T>>;
template <class T>
using ReplyRx = reply::Receiver<errors::Result<T>>;

template <class T>
using ReplyChannel = reply::Channel<errors::Result<T>>;

template <class T>
ReplyChannel<T> reply_channel() {
  return reply::channel<errors::Result<T>>();
}

class Cmd {
 public:
  virtual ~Cmd() = default;
  virtual bool store_result(packet::Qomb reply) = 0;
  virtual std::optional<Bytes> next() = 0;
};

// The fields every command starts with: the reply channel and the step counter.
template <class T>
class CmdBase : public Cmd {
 protected:
  explicit CmdBase(ReplyTx<T> tx) : tx(std::move(tx)) {}

  bool deliver(T value) { return tx.send(std::move(value)); }
  // A reply the command cannot read (shorter than its layout) ends it as a bad reply.
  bool deliver_bad_reply() { return tx.send(errors::make_error<errors::BadParamsError>()); }

  ReplyTx<T> tx;
  uint32_t state = 0;
};

inline bool status_ok(const packet::Qomb& reply) { return reply.status_value() == packet::QOMB_STATUS_OK; }

// Data bytes 0 and 1 as a 16-bit value; none when the data is shorter.
inline std::optional<uint16_t> first_two(std::span<const uint8_t> data) { return bytes::read_u16(data, 0); }

// A command of one exchange: one request in step 0, and one reply that gives the result.
template <class T>
class SingleExchange : public CmdBase<T> {
 public:
  std::optional<Bytes> next() override {
    if (this->state != 0) return std::nullopt;
    if (advance_on_request_) this->state = 1;
    return request().get_payload();
  }

  bool store_result(packet::Qomb reply) override {
    if (done_) return false;
    done_ = true;
    this->state = 1;  // counts the reply, or stays where the request put it
    return this->tx.send(result_from(reply));
  }

 protected:
  // `advance_on_request`: the step counts the request, not the reply (the sleep commands).
  explicit SingleExchange(ReplyTx<T> tx, bool advance_on_request = false)
      : CmdBase<T>(std::move(tx)), advance_on_request_(advance_on_request) {}

  virtual packet::Qomb request() const = 0;
  virtual errors::Result<T> result_from(const packet::Qomb& reply) const = 0;

 private:
  bool advance_on_request_;
  bool done_ = false;
};

// A SET without data whose result is true when the endpoint answers with status 0.
class CmdTrigger : public SingleExchange<bool> {
 protected:
  CmdTrigger(ReplyTx<bool> tx, packet::Attr attribute) : SingleExchange(std::move(tx)), attribute_(attribute) {}

 private:
  packet::Qomb request() const override { return packet::Qomb::request(packet::QOMB_OPCODE_SET, attribute_); }
  errors::Result<bool> result_from(const packet::Qomb& reply) const override { return status_ok(reply); }

  packet::Attr attribute_;
};

}  // namespace tyvo::cmd
