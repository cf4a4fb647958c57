/*
 * Runs every added turn on one thread, started by the first Add. Loop picks the entry with the
 * earliest next time, waits on the condition variable until then, calls the turn with the mutex
 * released and stores the time it returns. Add, Wake and Remove change the entries under the same
 * mutex and notify, so a Loop asleep for a later time chooses again. in_turn_ lets Remove wait for
 * a running turn.
 */
#include "agent/components/collector/acquisition/fs/endpoint_clock.h"

#include <algorithm>

namespace tyvo::acquisition::fs {

// Loop checks stopping_ only between turns, so the join waits for a turn in progress to end.
EndpointClock::~EndpointClock() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (task_.joinable()) task_.join();
}

EndpointClock::Id EndpointClock::Add(Turn turn) {
  Id id;
  {
    std::lock_guard lock(mu_);
    // Ids start at 1, so 0 never names an entry and stays free to mean none in in_turn_.
    id = ++last_id_;
    entries_.emplace(id, Entry{std::move(turn), std::chrono::steady_clock::now()});
    if (!task_.joinable()) task_ = std::thread([this] { Loop(); });
  }
  changed_.notify_all();
  return id;
}

void EndpointClock::Wake(Id id) {
  {
    std::lock_guard lock(mu_);
    auto entry = entries_.find(id);
    if (entry == entries_.end()) return;
    entry->second.next = std::chrono::steady_clock::now();
    entry->second.woken = true;
  }
  changed_.notify_all();
}

void EndpointClock::Remove(Id id) {
  std::unique_lock lock(mu_);
  // Erasing during the turn would make Loop's entries_.at fail afterwards; the wait ends on the
  // notify Loop sends after each turn.
  changed_.wait(lock, [&] { return in_turn_ != id; });
  entries_.erase(id);
}

void EndpointClock::Loop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // On equal times the lowest id is taken, because min_element keeps the first match in map
    // order.
    auto first = std::ranges::min_element(entries_, {}, [](const auto& entry) { return entry.second.next; });
    if (first == entries_.end()) {
      changed_.wait(lock);
      continue;
    }
    // A copy: the entry may be removed during the wait.
    const TimePoint next = first->second.next;
    if (next > std::chrono::steady_clock::now()) {
      changed_.wait_until(lock, next);
      continue;
    }
    Id id = first->first;
    // The turn is copied and the lock dropped, so other threads can call Add, Wake or Remove
    // during it; woken is cleared first, so a Wake that arrives meanwhile is still seen
    // afterwards.
    Turn turn = first->second.turn;
    first->second.woken = false;
    in_turn_ = id;
    lock.unlock();
    TimePoint after = turn();
    lock.lock();
    in_turn_ = 0;
    // Remove waits while the turn is in progress, so the entry is still there.
    Entry& entry = entries_.at(id);
    // A Wake during the turn replaces the returned time with now.
    entry.next = entry.woken ? std::chrono::steady_clock::now() : after;
    changed_.notify_all();
  }
}

}  // namespace tyvo::acquisition::fs
