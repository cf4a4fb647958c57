// A bounded queue between two threads, in two ends: the sender waits while it is full, and
// learns when the receiver has gone.
#ifndef TYVO_BTMGMT_CHANNEL_H_
#define TYVO_BTMGMT_CHANNEL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tyvo::btmgmt {

template <class T>
class ChannelState {
 public:
  explicit ChannelState(size_t capacity) : capacity_(capacity) {}

  // Waits while full; false (value dropped) once the receiver is gone or stop() says so.
  bool send(T value, const std::function<bool()>& stop) {
    std::unique_lock lock(mutex_);
    while (receiver_alive_ && queue_.size() >= capacity_) {
      if (stop()) return false;
      changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
    if (!receiver_alive_) return false;
    queue_.push_back(std::move(value));
    changed_.notify_all();
    return true;
  }

  std::optional<T> receive(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    changed_.notify_all();
    return value;
  }

  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_alive_ = false;
    changed_.notify_all();
  }

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> queue_;
  bool receiver_alive_ = true;
};

template <class T>
using Sender = std::shared_ptr<ChannelState<T>>;

// The receiving end; the channel counts as closed once it is gone.
template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}
  ~Receiver() {
    if (state_) state_->close_receiver();
  }
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) = delete;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  std::optional<T> receive(std::chrono::milliseconds timeout) { return state_->receive(timeout); }

 private:
  std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(size_t capacity) {
  auto state = std::make_shared<ChannelState<T>>(capacity);
  return {state, Receiver<T>(state)};
}

}  // namespace tyvo::btmgmt

#endif  // TYVO_BTMGMT_CHANNEL_H_
