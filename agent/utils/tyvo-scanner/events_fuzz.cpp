// One read of management-socket bytes through the event decoder and the EIR name walk.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "agent/utils/tyvo-scanner/mgmt_event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyvo::scanner_util;
  std::span<const uint8_t> packet(data, size);
  if (auto event = DecodeEvent(packet)) {
    if (const auto* found = std::get_if<DeviceFoundEvent>(&*event)) {
      if (auto name = EirName(found->eir); name && name->size() > found->eir.size()) __builtin_trap();
    }
  }
  // The same bytes as advertising data alone.
  (void)EirName(packet);
  return 0;
}
