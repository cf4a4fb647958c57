#include "libtyvo/binding/ready_notifier.h"

namespace tyvo::binding {

EndpointReadyNotifier::EndpointReadyNotifier(Endpoint& endpoint, Duration interval)
    : endpoint_(endpoint), interval_(interval), task_([this] { Run(); }) {}

void EndpointReadyNotifier::Stop() {
  stop_.Close();
  C->Close();
  if (task_.joinable()) task_.join();
}

void EndpointReadyNotifier::Run() {
  bool last = endpoint_.IsReady();
  for (;;) {
    if (stop_.ReceiveFor(interval_).closed) return;
    bool now = endpoint_.IsReady();
    if (now == last) continue;
    if (!C->Send(now)) return;
    last = now;
  }
}

}  // namespace tyvo::binding
