/*
 * Runs scheduled jobs from a single loop thread. The loop holds mu_ except while waiting and wakes
 * at the earliest due time. It launches each due job on its own thread and sets that entry's next
 * time. Stop clears running_, joins the loop, then joins every run still recorded. Each run sets a
 * shared done flag under mu_ so the loop can reap and join finished threads.
 */
#include "agent/utils/scheduler/scheduler.h"

#include <chrono>

namespace tyvo::scheduler {

namespace {

SysTime Now() { return std::chrono::time_point_cast<SysTime::duration>(std::chrono::system_clock::now()); }

}  // namespace

Result<Scheduler::EntryId> Scheduler::Add(std::string_view schedule_text, Job job) {
  auto schedule = ParseSchedule(schedule_text);
  if (!schedule.ok()) return schedule.error();
  return Add(std::move(*schedule), std::move(job));
}

Scheduler::EntryId Scheduler::Add(std::shared_ptr<const Schedule> schedule, Job job) {
  std::lock_guard lock(mu_);
  Entry entry{++last_id_, std::move(schedule), std::move(job), std::nullopt};
  // Before Start an entry keeps no next time, so it cannot run until Start computes one.
  if (running_) entry.next = entry.schedule->Next(Now());
  entries_.push_back(std::move(entry));
  wake_.notify_all();
  return last_id_;
}

void Scheduler::Start() {
  std::lock_guard control(control_mu_);
  std::lock_guard lock(mu_);
  if (running_) return;
  running_ = true;
  SysTime now = Now();
  for (Entry& entry : entries_) entry.next = entry.schedule->Next(now);
  loop_ = std::thread([this] { Loop(); });
}

void Scheduler::Stop() {
  std::lock_guard control(control_mu_);
  std::list<Run> runs;
  {
    std::lock_guard lock(mu_);
    if (!running_) return;
    running_ = false;
    wake_.notify_all();
  }
  // The loop is joined before runs_ is taken, so it can launch no run after the swap. Runs are
  // joined outside mu_ because each run takes mu_ as it finishes.
  loop_.join();
  {
    std::lock_guard lock(mu_);
    runs.swap(runs_);
  }
  for (Run& run : runs) run.thread.join();
}

bool Scheduler::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

void Scheduler::Loop() {
  std::unique_lock lock(mu_);
  while (running_) {
    ReapFinishedRuns();
    SysTime now = Now();
    std::optional<SysTime> earliest;
    for (Entry& entry : entries_) {
      if (entry.next && *entry.next <= now) {
        Launch(entry.job);
        // The next time is computed from this pass's now, not from the due time it missed. A late
        // pass therefore runs a job once rather than catching up on missed runs.
        entry.next = entry.schedule->Next(now);
      }
      if (entry.next && (!earliest || *entry.next < *earliest)) earliest = entry.next;
    }
    if (earliest) {
      wake_.wait_for(lock, *earliest - now);
    } else {
      wake_.wait(lock);
    }
  }
}

void Scheduler::Launch(const Job& job) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, job, done] {
    job();
    // Marked under the lock: once the loop sees it, this thread no longer needs the lock and
    // can be joined while the loop holds it.
    std::lock_guard lock(mu_);
    done->store(true);
    wake_.notify_all();
  });
  runs_.push_back(Run{std::move(thread), std::move(done)});
}

void Scheduler::ReapFinishedRuns() {
  for (auto it = runs_.begin(); it != runs_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = runs_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace tyvo::scheduler
