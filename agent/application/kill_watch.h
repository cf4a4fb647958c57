// KillWatch: one task per killer's queue, for as long as the agent waits for death. A value on a
// queue fires the trigger ("killer <id> is killing the process"); a queue closed by its owner
// ends its task only.
//
// The tasks block on their queues without waking. Once the wait is over no kill request is
// taken any more: the watch's end closes the queues, which wakes every task at once, and joins
// them, so the shutdown that follows a signal starts without delay.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/application/component.h"
#include "agent/application/shutdown_trigger.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::application {

class KillWatch {
 public:
  KillWatch(const std::map<std::string, std::shared_ptr<KillQueue>>& killers, ShutdownTrigger& trigger,
            const logging::Logger& log);
  KillWatch(const KillWatch&) = delete;
  KillWatch& operator=(const KillWatch&) = delete;
  ~KillWatch();

 private:
  std::vector<std::shared_ptr<KillQueue>> queues_;
  std::vector<std::thread> tasks_;
};

}  // namespace tyvo::application
