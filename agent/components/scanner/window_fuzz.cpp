// A stored window read back, encoded again and read once more: what decodes must survive the
// round trip, and the published results must always encode.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/components/scanner/window_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyvo::scanner;
  WindowContents window;
  (void)DecodeWindow(std::string_view(reinterpret_cast<const char*>(data), size), window);
  for (auto& [address, entry] : window.Devices) {
    if (!std::isfinite(entry.AverageRssi) || entry.RssiBucketGoodSignal < 0 || entry.RssiBucketMediumSignal < 0 ||
        entry.RssiBucketLowSignal < 0) {
      __builtin_trap();
    }
    AddReading(entry, -60, 1);
  }
  (void)EncodeResults(window.Devices);
  WindowContents again;
  if (!DecodeWindow(EncodeWindow(window), again).ok()) __builtin_trap();
  if (again.Devices.size() != window.Devices.size()) __builtin_trap();
  return 0;
}
