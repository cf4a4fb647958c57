/*
 * Keeps the device's filesystem endpoints in a mutex-guarded list, all built with the device's
 * shared clock.
 */
#include "agent/components/collector/acquisition/fs/fs_device.h"

namespace tyvo::acquisition::fs {

// Closes a copy of the list taken under the lock, so each endpoint's Close runs unlocked; endpoint
// errors are dropped and the result is always success.
Error FSDevice::Close() {
  for (auto& endpoint : Endpoints()) endpoint->Close();
  return Error();
}

std::vector<std::shared_ptr<Endpoint>> FSDevice::Endpoints() {
  std::lock_guard lock(mu_);
  return {endpoints_.begin(), endpoints_.end()};
}

Error FSDevice::NewEndpoint(int num, const std::string& address, const std::vector<std::string>&, const EndpointCfg&,
                            const PerEpCFG&) {
  // On failure the error is returned and nothing is added to the list.
  auto endpoint = FilesystemEndpoint::New(num, id_, address, options_, clock_);
  if (!endpoint.ok()) return endpoint.error();
  std::lock_guard lock(mu_);
  endpoints_.push_back(std::move(endpoint).value());
  return Error();
}

}  // namespace tyvo::acquisition::fs
