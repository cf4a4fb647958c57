// A small fixed pool of threads for the diagnostic endpoint's connections.
//
// At most `max_waiting` accepted connections wait for a free thread. Past that the accepting
// thread serves the connection itself, so it accepts nothing more until it is done; further
// clients wait in the kernel's short listen backlog instead of each holding a descriptor here.
// A task that throws (an allocation failure while one connection is served) ends alone: the
// failure is logged and the threads go on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "libs/clients/logging/logger.h"

namespace tyvo::status {

class ConnectionPool final : public httplib::TaskQueue {
 public:
  ConnectionPool(std::size_t threads, std::size_t max_waiting, logging::Logger log);
  ~ConnectionPool() override;

  void enqueue(std::function<void()> serve) override;
  // Serves what is waiting, then joins the threads.
  void shutdown() override;

 private:
  void Work();
  void Run(const std::function<void()>& serve);

  const logging::Logger log_;
  const std::size_t max_waiting_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> waiting_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tyvo::status
