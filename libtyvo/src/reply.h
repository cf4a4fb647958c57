// A single-use reply channel between a command and the caller waiting for its result. The
// sender never blocks: `send` fails once the receiver is gone. Dropping the sender without a
// value closes the channel, which the waiting receiver sees at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "libtyvo/common/queue.h"

namespace tyvo::reply {

using queue::Received;
using queue::WaitOutcome;

namespace detail {

template <class T>
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    close();
    shared_ = std::move(other.shared_);
    return *this;
  }
  ~Sender() { close(); }

  // Hands the value over; false when the receiver has gone or a value was already sent.
  bool send(T value) {
    if (!shared_) return false;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->receiver_alive || !shared_->sender_alive) return false;
    shared_->value.emplace(std::move(value));
    shared_->sender_alive = false;
    shared_->changed.notify_all();
    return true;
  }

 private:
  void close() {
    if (!shared_) return;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      shared_->sender_alive = false;
      shared_->changed.notify_all();
    }
    shared_.reset();
  }

  std::shared_ptr<detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = delete;
  ~Receiver() {
    if (!shared_) return;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->receiver_alive = false;
  }

  // Waits at most `timeout` for the value; a time-out too long for the clock waits unbounded.
  template <class Rep, class Period>
  Received<T> wait_for(std::chrono::duration<Rep, Period> timeout) {
    // Beyond this the deadline could overflow the clock; treat it as no limit.
    constexpr auto kUnbounded = std::chrono::hours(24 * 365 * 100);
    std::unique_lock<std::mutex> lock(shared_->mutex);
    auto ready = [&] { return shared_->value.has_value() || !shared_->sender_alive; };
    // One result object on every path: gcc 12 at -O1 mistakes separate ones for uninitialized.
    Received<T> received{WaitOutcome::Closed, std::nullopt};
    if (timeout >= kUnbounded) {
      shared_->changed.wait(lock, ready);
    } else if (!shared_->changed.wait_for(lock, timeout, ready)) {
      received.outcome = WaitOutcome::TimedOut;
      return received;
    }
    if (shared_->value) {
      received.outcome = WaitOutcome::Value;
      // Moved, not swapped: gcc 12 at -O2 takes the swap of two engaged values for a read of
      // an uninitialized one where the files of a test program are compiled together.
      received.value.emplace(std::move(*shared_->value));
      shared_->value.reset();  // leaves the channel empty
    }
    return received;
  }

 private:
  std::shared_ptr<detail::Shared<T>> shared_;
};

// The two ends of one reply channel.
template <class T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

template <class T>
Channel<T> channel() {
  auto shared = std::make_shared<detail::Shared<T>>();
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace tyvo::reply
