/*
 * Starts one thread per killer queue that fires the shared trigger when a value arrives. At
 * destruction it closes every queue, which wakes each blocked thread so it can be joined.
 */
#include "agent/application/kill_watch.h"

namespace tyvo::application {

KillWatch::KillWatch(const std::map<std::string, std::shared_ptr<KillQueue>>& killers, ShutdownTrigger& trigger,
                     const logging::Logger& log) {
  for (const auto& [id, queue] : killers) {
    queues_.push_back(queue);
    // The thread gets its own id and queue, but holds the trigger by reference, so the trigger
    // must outlive the watch.
    tasks_.emplace_back([id = id, queue = queue, &trigger, log] {
      // Once the queue is closed, Receive yields nothing, so the task ends without firing.
      if (queue->Receive()) {
        log.Info("killer %s is killing the process", id);
        trigger.Fire();
      }
    });
  }
}

KillWatch::~KillWatch() {
  for (const auto& queue : queues_) queue->Close();
  for (std::thread& task : tasks_) task.join();
}

}  // namespace tyvo::application
