// RepeatingTask: one thread that runs a pass, waits an interval, and runs the next pass, until
// stopped. Passes never overlap; Stop cuts the wait short and joins the thread, so a pass under
// way finishes first.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "libs/base/duration.h"

namespace tyvo {

class RepeatingTask {
 public:
  RepeatingTask() = default;
  RepeatingTask(const RepeatingTask&) = delete;
  RepeatingTask& operator=(const RepeatingTask&) = delete;
  ~RepeatingTask() { Stop(); }

  // Runs `pass` at once and then `interval` after the end of each pass. Does nothing when
  // already started.
  void Start(Duration interval, std::function<void()> pass);
  // Idempotent; must not be called from inside a pass.
  void Stop();

 private:
  void Loop(Duration interval, const std::function<void()>& pass);

  std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tyvo
