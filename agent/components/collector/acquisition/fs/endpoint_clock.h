// EndpointClock: one task that does the timed work of many emulated endpoints, so that a node
// with a hundred of them does not keep a hundred sleeping threads. Each endpoint is a turn that
// does whatever work is due and says when it wants its next turn.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tyvo::acquisition::fs {

class EndpointClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Does the due work and gives the time of the next turn.
  using Turn = std::function<TimePoint()>;
  using Id = std::uint64_t;

  EndpointClock() = default;
  ~EndpointClock();
  EndpointClock(const EndpointClock&) = delete;
  EndpointClock& operator=(const EndpointClock&) = delete;

  // Adds a turn, first taken at once.
  Id Add(Turn turn);
  // The turn is taken again as soon as possible.
  void Wake(Id id);
  // No more turns; waits for one in progress. Never called from inside a turn.
  void Remove(Id id);

 private:
  struct Entry {
    Turn turn;
    TimePoint next;
    bool woken = false;  // Wake came during the turn in progress
  };

  void Loop();

  std::mutex mu_;  // guards everything below
  std::condition_variable changed_;
  std::map<Id, Entry> entries_;
  Id last_id_ = 0;
  Id in_turn_ = 0;  // 0: none
  bool stopping_ = false;
  std::thread task_;  // started by the first Add
};

}  // namespace tyvo::acquisition::fs
