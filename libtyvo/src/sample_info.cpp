/*
 * Decodes one sample slot's header by layout version and picks the newest or oldest stored slot.
 * `parse` reads the fields every version has, and only when all of them fit does it fill the info
 * and check for the CRC fields. Any short read leaves the default TooShort result with an empty
 * info.
 */
#include "libtyvo/src/sample_info.h"

#include <bit>

#include "libtyvo/src/bytes.h"

namespace tyvo::sample_info {

ParsedHeader parse(std::span<const uint8_t> data, uint16_t version) {
  ParsedHeader parsed;
  const bool float_freq = version >= GET_INFO_VER_2;
  // The float frequency takes 4 bytes instead of 2, which moves the status word and everything
  // after it by 2.
  const size_t status_offset = float_freq ? 18 : 16;
  const auto lo = bytes::read_u32(data, 0);
  const auto hi = bytes::read_u32(data, 4);
  const auto size = bytes::read_u32(data, 8);
  const auto temperature = bytes::read_u16(data, 12);
  const auto freq = bytes::read_le(data, 14, float_freq ? 4 : 2);
  const auto status = bytes::read_u16(data, status_offset);
  // One missing base field rejects the whole header. Version 0 needs 18 bytes and version 2 needs
  // 20.
  if (!lo || !hi || !size || !temperature || !freq || !status) return parsed;

  SampleInfo& info = parsed.info;
  info.timestamp = {*hi, *lo};
  info.size = *size;
  info.temperature = *temperature;
  info.freq = float_freq ? std::bit_cast<float>(static_cast<uint32_t>(*freq)) : static_cast<float>(*freq);
  info.status = *status;
  parsed.fit = HeaderFit::Complete;
  // Version 1 reads CRC bytes 18 to 25 and needs 26 bytes; version 2 reads 20 to 27 and needs 28.
  if (version >= GET_INFO_VER_1) {
    const auto poly = bytes::read_u32(data, status_offset + 2);
    const auto crc = bytes::read_u32(data, status_offset + 6);
    if (poly && crc) {
      info.crc32_poly = *poly;
      info.crc32 = *crc;
    } else {
      parsed.fit = HeaderFit::WithoutCrc;
    }
  }
  return parsed;
}

std::optional<size_t> get_best_sample_index(std::span<const SampleInfo> slots, bool newest) {
  std::optional<size_t> best;
  for (size_t i = 0; i < slots.size(); ++i) {
    // Empty slots are skipped, so their time values never win.
    if (slots[i].size == 0) continue;
    if (!best) {
      best = i;
      continue;
    }
    const uint64_t candidate = slots[i].timestamp.value();
    const uint64_t current = slots[*best].timestamp.value();
    // The strict comparison keeps the earlier slot on a tie. Slots 1 and 3 both at 100 give 1 as
    // the oldest.
    if (newest ? candidate > current : candidate < current) best = i;
  }
  return best;
}

}  // namespace tyvo::sample_info
