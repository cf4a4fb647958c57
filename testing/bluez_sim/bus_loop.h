// One thread that runs an sdbus-c++ connection and everything done with it. sd-bus is not
// thread-safe, so tests hand their work to this thread instead of touching the connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

namespace tyvo::testing {

class BusLoop {
 public:
  // Opens a connection to the system bus (DBUS_SYSTEM_BUS_ADDRESS), optionally owning name.
  explicit BusLoop(const std::string& name = "");
  ~BusLoop();

  BusLoop(const BusLoop&) = delete;
  BusLoop& operator=(const BusLoop&) = delete;

  // Only for use on the loop thread (inside run, post or handlers).
  sdbus::IConnection& connection() { return *connection_; }

  // Runs task on the loop thread and waits for it; an exception thrown there is rethrown here.
  void run(const std::function<void()>& task);
  // Runs task on the loop thread after delay, without waiting.
  void post(std::function<void()> task, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

 private:
  struct Timed {
    std::chrono::steady_clock::time_point due;
    std::function<void()> task;
  };

  void loop();
  void wake();
  int poll_timeout_ms();
  void run_due_tasks();

  std::unique_ptr<sdbus::IConnection> connection_;
  int wake_fd_ = -1;
  std::mutex mutex_;
  std::vector<Timed> tasks_;  // guarded by mutex_
  bool stopping_ = false;     // guarded by mutex_
  std::thread thread_;
};

}  // namespace tyvo::testing
