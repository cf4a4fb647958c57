// Configuration results as the endpoint returns them: any bytes read as a value or an error.
#include <cstddef>
#include <cstdint>
#include <span>

#include "libtyvo/binding/layouts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  (void)tyvo::binding::ReadUint16(bytes);
  (void)tyvo::binding::ReadTime(bytes);
  auto motion = tyvo::binding::DecodeMotionDetection(bytes);
  if (motion.ok() && tyvo::binding::EncodeMotionDetection(*motion).size() != 17) __builtin_trap();
  (void)tyvo::binding::DecodeAdxl362(bytes);
  (void)tyvo::binding::DecodeSampleSensors(bytes);
  return 0;
}
