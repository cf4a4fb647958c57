// The adapter functions of the C interface.
#include <string>

#include "libtyvo/include/tyvo.h"
#include "libtyvo/src/ffi_handles.h"
#include "libtyvo/src/log.h"

namespace {

// The log target; it appears in brackets in each error line.
constexpr const char* kAdapterFfiTarget = "tyvo::ffi::adapter_ffi";

}  // namespace

extern "C" {

// Failure is logged with its reason and returns NULL; the handle takes over the unique pointer.
Adapter* adapter_new(uint8_t adapter_id, uint8_t max_connections) {
  auto created = tyvo::adapter::Adapter::create(adapter_id, max_connections);
  if (!created) {
    tyvo::log::error(kAdapterFfiTarget, "cannot create adapter: ", created.error());
    return nullptr;
  }
  return new Adapter{std::move(*created)};
}

Endpoint* adapter_new_endpoint(Adapter* adapter, const char* addr) {
  // A NULL argument returns NULL without a log line.
  if (adapter == nullptr || addr == nullptr) return nullptr;
  auto created = adapter->object->new_endpoint(addr);
  if (!created) {
    tyvo::log::error(kAdapterFfiTarget, "cannot create endpoint: ", created.error());
    return nullptr;
  }
  return new Endpoint{std::move(*created)};
}

uint8_t adapter_get_id(Adapter* adapter) { return adapter == nullptr ? 0 : adapter->object->get_id(); }

// Deleting the handle runs the adapter destructor, which joins its thread; NULL is a no-op.
void adapter_free(Adapter* adapter) { delete adapter; }

}  // extern "C"
