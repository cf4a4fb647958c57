// Watches an endpoint's readiness and sends each change on C, waiting for the reader.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "libs/base/channel.h"
#include "libs/base/duration.h"
#include "libtyvo/binding/binding.h"

namespace tyvo::binding {

class EndpointReadyNotifier {
 public:
  // Starts the watching task; the readiness at this moment is not sent. The endpoint must
  // outlive the notifier.
  explicit EndpointReadyNotifier(Endpoint& endpoint, Duration interval = std::chrono::milliseconds(500));
  ~EndpointReadyNotifier() { Stop(); }
  EndpointReadyNotifier(const EndpointReadyNotifier&) = delete;
  EndpointReadyNotifier& operator=(const EndpointReadyNotifier&) = delete;

  // Ends the task, also while it waits for a reader (C is then closed), and joins it.
  void Stop();

  const std::shared_ptr<Channel<bool>> C = std::make_shared<Channel<bool>>();

 private:
  void Run(bool last);

  Endpoint& endpoint_;
  const Duration interval_;
  Channel<bool> stop_;
  std::thread task_;
};

}  // namespace tyvo::binding
