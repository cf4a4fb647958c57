/*
 * Maps configuration texts to endpoint codes through fixed tables. Each Convert function looks its
 * text up by exact, case-sensitive match in one table and returns the code. A missing text, or one
 * the table lacks, gives an error instead. The sensor list goes through the same lookup and
 * becomes a bitmap with one bit per named sensor.
 */
#include "agent/components/collector/acquisition/common/converters.h"

#include <span>
#include <string_view>

#include "libs/base/text.h"

namespace tyvo::acquisition {
namespace {

// One accepted text and the code it stands for.
struct Entry {
  std::string_view text;
  std::uint16_t code;
};

constexpr Entry kOdr[] = {{"12.5hz", 0}, {"25hz", 1}, {"50hz", 2}, {"100hz", 3}, {"200hz", 4}, {"400hz", 5}};
constexpr Entry kRange[] = {{"2g", 0}, {"4g", 1}, {"8g", 2}};
constexpr Entry kLowNoise[] = {{"normal", 0}, {"low", 1}, {"ultra_low", 2}};
// No text maps to code 1, so that mode cannot be chosen by name.
constexpr Entry kWorkMode[] = {{"normal", 0}, {"motionDetection", 2}, {"sampleOnMachineOn", 3}};
constexpr Entry kSensorBits[] = {{"vib0", 0}, {"vib1", 1}, {"vib2", 2}, {"mag", 3}, {"temperature", 4}, {"adxl362", 5}};

// Linear scan in which the first entry equal to the text wins; nullptr means no match.
const Entry* Find(std::span<const Entry> table, std::string_view text) {
  for (const Entry& e : table) {
    if (e.text == text) return &e;
  }
  return nullptr;
}

template <typename T>
Result<T> Convert(std::span<const Entry> table, const std::optional<std::string>& text, std::string_view absent,
                  std::string_view unknown) {
  // A missing value and an unknown text give separate messages, and unknown must hold one %s for
  // the text.
  if (!text) return Error(std::string(absent));
  const Entry* e = Find(table, *text);
  if (e == nullptr) return Error(Format(unknown, *text));
  return static_cast<T>(e->code);
}

}  // namespace

Result<std::uint8_t> ConvertODRStrToVal(const std::optional<std::string>& text) {
  return Convert<std::uint8_t>(kOdr, text, "odr is nil", "unknown odr: %s");
}

Result<std::uint8_t> ConvertRangeStrToVal(const std::optional<std::string>& text) {
  return Convert<std::uint8_t>(kRange, text, "range is nil", "unknown range: %s");
}

Result<std::uint8_t> ConvertLowNoiseStrToVal(const std::optional<std::string>& text) {
  return Convert<std::uint8_t>(kLowNoise, text, "low noise is nil", "unknown low noise config: %s");
}

Result<std::uint16_t> ConvertWorkModeStrToVal(const std::optional<std::string>& text) {
  return Convert<std::uint16_t>(kWorkMode, text, "work mode: is nil", "work mode: %s is not supported");
}

Result<std::uint16_t> ConvertSensorsStrToBitmap(const std::optional<std::vector<std::string>>& names) {
  if (!names) return Error("sensors list is nil");
  std::uint16_t bitmap = 0;
  for (const std::string& name : *names) {
    const Entry* e = Find(kSensorBits, name);
    if (e == nullptr) return Error(Format("unknown sensor name: %s", name));
    // A duplicate name sets the same bit again; for example, {"vib0","mag"} gives 1 | 8 = 9.
    bitmap |= static_cast<std::uint16_t>(1u << e->code);
  }
  // Any known name sets a bit, so only an empty list reaches this error.
  if (bitmap == 0) return Error("no sensors selected");
  return bitmap;
}

}  // namespace tyvo::acquisition
