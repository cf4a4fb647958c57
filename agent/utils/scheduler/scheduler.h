// Scheduler: runs jobs on their schedules (schedule.h), each run in a thread of its own, so a
// slow run never holds back the next run of any job, its own included.
//
//   scheduler::Scheduler cron;
//   auto id = cron.Add("@every 30s", [&] { Scan(); });   // or "@hourly", "0 */5 * * * *"
//   if (!id.ok()) log.Warning("failed to add cronjob: %v", id.error());
//   cron.Start();   // the first run of "@every 30s" comes 30 s from now
//   ...
//   cron.Stop();    // no more runs; waits for those still running
//
// Runs are computed from the wall clock. All operations are safe from any thread; Stop must not
// be called from inside a job.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "agent/utils/scheduler/schedule.h"
#include "libs/base/error.h"

namespace tyvo::scheduler {

class Scheduler {
 public:
  using Job = std::function<void()>;
  using EntryId = int;

  Scheduler() = default;
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  ~Scheduler() { Stop(); }

  // Parses the schedule text and adds the job; a text that does not parse adds nothing.
  Result<EntryId> Add(std::string_view schedule_text, Job job);
  EntryId Add(std::shared_ptr<const Schedule> schedule, Job job);

  // Starts timing: every entry's first run is computed from now. Does nothing when running.
  void Start();
  // Ends timing and waits for the runs still going. Does nothing when not running. The
  // scheduler may be started again afterwards.
  void Stop();

  bool Running() const;

 private:
  struct Entry {
    EntryId id;
    std::shared_ptr<const Schedule> schedule;
    Job job;
    std::optional<SysTime> next;
  };
  struct Run {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void Loop();
  void Launch(const Job& job);  // called with mu_ held
  void ReapFinishedRuns();      // called with mu_ held

  std::mutex control_mu_;  // serialises Start and Stop
  mutable std::mutex mu_;  // guards everything below
  std::condition_variable wake_;
  std::vector<Entry> entries_;
  std::list<Run> runs_;
  std::thread loop_;
  bool running_ = false;
  EntryId last_id_ = 0;
};

}  // namespace tyvo::scheduler
