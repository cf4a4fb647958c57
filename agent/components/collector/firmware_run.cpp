#include "agent/components/collector/poller.h"

namespace tyvo::collector {

// The firmware update run is not part of the agent yet: a flagged package is left flagged, and
// the endpoint is sent to sleep as after any consumption.
bool EndpointPoller::PerformDfu(acquisition::Endpoint& endpoint) {
  log_.Info("[MAC=%s] firmware update runs are not available, package left for later", endpoint.ID());
  return false;
}

}  // namespace tyvo::collector
