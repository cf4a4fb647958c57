/*
 * Polls the endpoint's readiness on its own thread once per interval and sends each change on C.
 */
#include "libtyvo/binding/ready_notifier.h"

namespace tyvo::binding {

EndpointReadyNotifier::EndpointReadyNotifier(Endpoint& endpoint, Duration interval)
    : endpoint_(endpoint), interval_(interval) {
  // Read now, so only changes after this call are sent.
  bool first = endpoint_.IsReady();
  task_ = std::thread([this, first] { Run(first); });
}

void EndpointReadyNotifier::Stop() {
  // Closing stop_ ends the wait in Run, and closing C releases a Send still waiting for a reader,
  // so the join cannot hang.
  stop_.Close();
  C->Close();
  if (task_.joinable()) task_.join();
}

void EndpointReadyNotifier::Run(bool last) {
  for (;;) {
    if (stop_.ReceiveFor(interval_).closed) return;
    bool now = endpoint_.IsReady();
    if (now == last) continue;
    if (!C->Send(now)) return;
    last = now;
  }
}

}  // namespace tyvo::binding
