// Channel<T>: a queue between threads in the manner of Go's channels.
//
// Capacity 0 makes a rendezvous channel: Send returns only once a receiver has taken the
// value. A larger capacity buffers that many values; Send waits while the buffer is full.
// Close is idempotent and wakes every waiting sender and receiver. Sending on a closed channel
// fails (returns false) instead of panicking; values buffered before Close can still be
// received, after which receives report closed. Safe from any number of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <list>
#include <mutex>
#include <optional>

namespace tyvo {

template <typename T>
class Channel {
 public:
  // What a receive with a limit gives: a value, or none because of a time-out or closed.
  struct Received {
    std::optional<T> value;
    bool closed = false;
    explicit operator bool() const { return value.has_value(); }
  };

  explicit Channel(std::size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // Blocks until the value is taken (rendezvous) or buffered. False when the channel is closed.
  bool Send(T value) { return SendUntil(std::move(value), std::nullopt); }

  // As Send, but gives up after `timeout`; false on time-out or when closed.
  template <typename Rep, typename Period>
  bool SendFor(T value, std::chrono::duration<Rep, Period> timeout) {
    return SendUntil(std::move(value), std::chrono::steady_clock::now() + timeout);
  }

  // Blocks for a value; nullopt once the channel is closed and drained.
  std::optional<T> Receive() { return ReceiveUntil(std::nullopt).value; }

  // Takes a value only if one is ready now.
  Received TryReceive() {
    std::unique_lock lock(mu_);
    return TakeLocked();
  }

  template <typename Rep, typename Period>
  Received ReceiveFor(std::chrono::duration<Rep, Period> timeout) {
    return ReceiveUntil(std::chrono::steady_clock::now() + timeout);
  }

  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    receivers_.notify_all();
    senders_.notify_all();
  }

  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // A value offered on a rendezvous channel, living on its sender's stack.
  struct Offer {
    T* value;
    bool taken = false;
  };

  bool Wait(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, const Deadline& deadline) {
    if (!deadline) {
      cv.wait(lock);
      return true;
    }
    return cv.wait_until(lock, *deadline) != std::cv_status::timeout;
  }

  bool SendUntil(T value, Deadline deadline) {
    std::unique_lock lock(mu_);
    if (capacity_ > 0) {
      while (!closed_ && buffer_.size() >= capacity_) {
        if (!Wait(senders_, lock, deadline) && buffer_.size() >= capacity_) return false;
      }
      if (closed_) return false;
      buffer_.push_back(std::move(value));
      receivers_.notify_one();
      return true;
    }
    if (closed_) return false;
    auto offer = offers_.insert(offers_.end(), Offer{&value});
    receivers_.notify_one();
    while (!offer->taken && !closed_) {
      if (!Wait(senders_, lock, deadline)) break;
    }
    bool taken = offer->taken;
    offers_.erase(offer);
    return taken;
  }

  Received TakeLocked() {
    Received r;
    if (!buffer_.empty()) {
      r.value.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
      senders_.notify_one();
    } else if (!closed_) {
      // The sender removes its own offer once it wakes.
      for (Offer& offer : offers_) {
        if (offer.taken) continue;
        r.value.emplace(std::move(*offer.value));
        offer.taken = true;
        senders_.notify_all();
        break;
      }
    }
    r.closed = !r.value && closed_;
    return r;
  }

  Received ReceiveUntil(Deadline deadline) {
    std::unique_lock lock(mu_);
    for (;;) {
      Received r = TakeLocked();
      if (r.value || r.closed) return r;
      if (!Wait(receivers_, lock, deadline)) return TakeLocked();
    }
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable receivers_;
  std::condition_variable senders_;
  std::deque<T> buffer_;
  std::list<Offer> offers_;
  bool closed_ = false;
};

}  // namespace tyvo
