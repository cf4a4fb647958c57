/*
 * Runs a test component's plan. Start may wait for a file, fail with a given text, or launch a
 * thread that later sends on or closes the kill queue. Close waits out its delay, closes the queue
 * and joins that thread. The helpers read the test key space to build these components and to
 * replace the scanner schedule.
 */
#include "agent/application/testing/configured_component.h"

#include <cstdio>
#include <filesystem>

#include "agent/utils/scheduler/schedule.h"

namespace tyvo::application::testing {

ConfiguredComponent::~ConfiguredComponent() {
  // The queue is closed before the join, so a killing thread's Send fails instead of waiting for a
  // receiver.
  kill_queue_->Close();
  if (killing_.joinable()) killing_.join();
}

Error ConfiguredComponent::Start(clients::Clients&) {
  // Polls every 5 ms; an empty path skips the wait entirely.
  while (!spec_.start_waits_for.empty() && !std::filesystem::exists(spec_.start_waits_for)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!spec_.start_error.empty()) return Error(spec_.start_error);
  // The thread starts only for a killer with a positive delay; when both delays are set,
  // kill_after wins and the queue is never closed early.
  if (spec_.killer && (spec_.kill_after.count() > 0 || spec_.close_kill_queue_after.count() > 0)) {
    killing_ = std::thread([this] {
      if (spec_.kill_after.count() > 0) {
        std::this_thread::sleep_for(spec_.kill_after);
        kill_queue_->Send(true);
      } else {
        std::this_thread::sleep_for(spec_.close_kill_queue_after);
        kill_queue_->Close();
      }
    });
  }
  return Error();
}

Error ConfiguredComponent::Close() {
  std::this_thread::sleep_for(spec_.close_delay);
  kill_queue_->Close();
  if (killing_.joinable()) killing_.join();
  return Error();
}

void RegisterConfiguredComponents(Application& app) {
  config::Config test = app.Root().WithKeySuffix("test");
  std::vector<ConfiguredComponentPlan> plans;
  (void)test.V("components").Unmarshal(plans);
  if (auto [bound, set] = test.V("close_bound").Duration().GetE(); set) app.SetCloseBound(bound);
  for (ConfiguredComponentPlan& plan : plans) {
    // Read before the plan is moved into the component.
    bool mandatory = plan.mandatory;
    std::shared_ptr<Component> component;
    // Only a killer plan gets the type that also offers KillChan.
    if (plan.killer) {
      component = std::make_shared<KillingConfiguredComponent>(std::move(plan));
    } else {
      component = std::make_shared<ConfiguredComponent>(std::move(plan));
    }
    if (mandatory) {
      app.MustRegister(std::move(component));
    } else {
      app.MayRegister(std::move(component));
    }
  }
}

void SetTestSchedules(Application& app) {
  auto [text, set] = app.Root().WithKeySuffix("test").V("scanner_upload_schedule").String().GetE();
  if (!set) return;
  auto schedule = scheduler::ParseSchedule(text);
  if (!schedule.ok()) {
    std::fprintf(stderr, "test.scanner_upload_schedule: %s\n", schedule.error().message().c_str());
    EndProcess(2);
  }
  app.SetScannerUploadSchedule(*schedule);
}

}  // namespace tyvo::application::testing
