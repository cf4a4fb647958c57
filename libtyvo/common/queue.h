// The library's one queue between threads: bounded, first in first out, any number of senders
// and one receiver. The engine's receive and stats queues and the management socket's event
// queue are all this template. `send` waits while the queue is full (until the receiver is gone
// or the caller's stop token asks it to give up), `try_send` never waits; `recv` waits for a
// value until the queue closes or the receiver's stop token asks it to give up. The receiver sees the
// queue closed once every sender is gone and nothing is left; senders see it closed once the
// receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace tyvo::queue {

// The outcomes of a wait: a value, nothing in time, or closed (reply channels share them).
enum class WaitOutcome { Value, TimedOut, Closed };
using RecvOutcome = WaitOutcome;

template <class T>
struct Received {
  WaitOutcome outcome;
  std::optional<T> value;
};

namespace detail {

template <class T>
struct Shared {
  explicit Shared(size_t capacity) : capacity(capacity) {}

  std::mutex mutex;
  // Both also woken by a stop token (the receiver's or a sender's), hence the _any.
  std::condition_variable_any not_empty;
  std::condition_variable_any not_full;
  std::deque<T> items;
  const size_t capacity;
  size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Sender(const Sender& other) : shared_(other.shared_) {
    if (!shared_) return;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    ++shared_->senders;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(const Sender&) = delete;
  Sender& operator=(Sender&& other) noexcept {
    release();
    shared_ = std::move(other.shared_);
    return *this;
  }
  ~Sender() { release(); }

  // Waits while the queue is full; false (the value dropped) when the receiver is gone or
  // `stop` was requested before there was room.
  bool send(T value, std::stop_token stop = {}) {
    if (!shared_) return false;
    std::unique_lock<std::mutex> lock(shared_->mutex);
    bool room = shared_->not_full.wait(
        lock, stop, [&] { return !shared_->receiver_alive || shared_->items.size() < shared_->capacity; });
    if (!room || !shared_->receiver_alive) return false;
    shared_->items.push_back(std::move(value));
    shared_->not_empty.notify_one();
    return true;
  }

  // Never waits; false when the queue is full or the receiver is gone (the value is dropped).
  bool try_send(T value) {
    if (!shared_) return false;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->receiver_alive || shared_->items.size() >= shared_->capacity) return false;
    shared_->items.push_back(std::move(value));
    shared_->not_empty.notify_one();
    return true;
  }

 private:
  void release() {
    if (!shared_) return;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      if (--shared_->senders == 0) shared_->not_empty.notify_all();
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
  Receiver& operator=(Receiver&&) = delete;
  ~Receiver() {
    if (!shared_) return;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->receiver_alive = false;
    shared_->items.clear();
    shared_->not_full.notify_all();
  }

  // Waits at most `timeout` for the next value. Closed: every sender is gone and the queue
  // is empty.
  template <class Rep, class Period>
  Received<T> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    auto ready = [&] { return !shared_->items.empty() || shared_->senders == 0; };
    if (!shared_->not_empty.wait_for(lock, timeout, ready)) return {WaitOutcome::TimedOut, std::nullopt};
    return take();
  }

  // Waits, with no time-out, for the next value; Closed as above. TimedOut once `stop` is
  // requested, even with values left: a stopping receiver takes no more.
  Received<T> recv(std::stop_token stop) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    auto ready = [&] { return !shared_->items.empty() || shared_->senders == 0; };
    if (!shared_->not_empty.wait(lock, stop, ready) || stop.stop_requested()) {
      return {WaitOutcome::TimedOut, std::nullopt};
    }
    return take();
  }

  // Never waits.
  Received<T> try_recv() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->items.empty() && shared_->senders != 0) return {WaitOutcome::TimedOut, std::nullopt};
    return take();
  }

 private:
  // Called with the lock held.
  Received<T> take() {
    if (shared_->items.empty()) return {WaitOutcome::Closed, std::nullopt};
    Received<T> received{WaitOutcome::Value, std::move(shared_->items.front())};
    shared_->items.pop_front();
    shared_->not_full.notify_one();
    return received;
  }

  std::shared_ptr<detail::Shared<T>> shared_;
};

// The two ends of one queue.
template <class T>
struct Channel {
  Sender<T> sender;
  Receiver<T> receiver;
};

template <class T>
Channel<T> channel(size_t capacity) {
  auto shared = std::make_shared<detail::Shared<T>>(capacity);
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace tyvo::queue
