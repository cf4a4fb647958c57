// The endpoint's answers, attribute by attribute.
#include <openssl/evp.h>

#include <cstring>

#include "testing/endpoint_sim/endpoint_sim.h"
#include "testing/heatshrink_encoder/heatshrink_encoder.h"

namespace tyvo::testing::sim {

namespace {

// Appends the low `width` bytes of value, least significant first: 0x1234 with width 4 gives 34 12
// 00 00. Bits above width × 8 are dropped.
void put_le(Bytes& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Bytes le(uint64_t value, size_t width) {
  Bytes out;
  put_le(out, value, width);
  return out;
}

// The string's bytes without any terminator.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Reflected CRC-32 for any polynomial: starts from all ones, shifts right one bit at a time, XORs
// poly whenever the dropped bit was 1, and inverts at the end.
uint32_t crc32(std::span<const uint8_t> data, uint32_t poly) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ poly : crc >> 1;
  }
  return ~crc;
}

// The buffer is sized for the largest digest OpenSSL can make and then trimmed to the size
// EVP_Digest reports, 32 bytes for SHA-256.
Bytes sha256(std::span<const uint8_t> data) {
  Bytes digest(EVP_MAX_MD_SIZE);
  unsigned size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
  digest.resize(size);
  return digest;
}

// The slot header in layout `version` (0: 18 bytes, 1: 26, 2 and later: 28).
Bytes header(const std::optional<StoredSample>& slot, uint16_t version) {
  // An empty slot still yields a full header, all zero with length 0; its poly is 0, so no CRC is
  // computed.
  const StoredSample empty{0, {}, 0, 0, 0, 0, std::nullopt};
  const StoredSample& s = slot ? *slot : empty;
  Bytes out;
  put_le(out, s.timestamp, 8);
  put_le(out, s.data.size(), 4);
  put_le(out, s.temperature, 2);
  if (version >= 2) {
    uint32_t bits = 0;
    // From layout 2 on, freq goes out as its raw 4 bytes; older layouts carry it converted to a
    // 16-bit integer, which gives the 2-byte difference between 26 and 28.
    std::memcpy(&bits, &s.freq, sizeof bits);
    put_le(out, bits, 4);
  } else {
    put_le(out, static_cast<uint16_t>(s.freq), 2);
  }
  put_le(out, s.status, 2);
  if (version >= 1) {
    put_le(out, s.crc32_poly, 4);
    // A poly of 0 sends a CRC of 0. Otherwise a set wrong_crc32 goes out in place of the CRC
    // computed over the sample data.
    const uint32_t crc = s.crc32_poly == 0 ? 0 : s.wrong_crc32.value_or(crc32(s.data, s.crc32_poly));
    put_le(out, crc, 4);
  }
  return out;
}

// A GETRESP that carries a status and nothing else.
Message reply(uint16_t status_value) {
  Message m;
  m.opcode = op::kGetResp;
  m.status = status_value;
  return m;
}

Message reply_with(Bytes data) {
  Message m = reply(status::kOk);
  m.data = std::move(data);
  return m;
}

}  // namespace

// Builds the reply to one decoded GET or SET against state_. Every path returns a message. A
// missing attribute reads as 0 and missing data as empty.
std::optional<Message> EndpointSim::answer(const Message& request) {
  const bool get = request.opcode == op::kGet;
  const bool set = request.opcode == op::kSet;
  if (!get && !set) return reply(3);  // invalid opcode
  const uint16_t attribute = request.attribute.value_or(0);
  EndpointState& s = state_;
  const Bytes data = request.data.value_or(Bytes{});

  // Turns params 0 and 1 into a sample slot and returns false when the index is not below
  // slots_of(sensor). A slot that is found may still hold no sample.
  auto slot_of = [&](std::optional<StoredSample>*& slot) {
    const unsigned sensor = request.param(0);
    const unsigned index = request.param(1);
    if (index >= slots_of(sensor)) return false;
    slot = &s.samples[sensor][index];
    return true;
  };

  if (get) {
    switch (attribute) {
      case attr::kName: return reply_with(text(s.name));
      case attr::kType: return reply_with(text(s.type));
      case attr::kUuid: return reply_with(s.uuid);
      case attr::kFwVersion: return reply_with(s.fw_version);
      case attr::kHwType: return reply_with(text(s.hw_type));
      case attr::kUptime: return reply_with(le(s.uptime_sec, 4));
      case attr::kBattery: return reply_with(le(s.battery_mv, 2));
      case attr::kTemperature: return reply_with(le(static_cast<uint16_t>(s.temperature), 2));
      case attr::kNumOfSensors: return reply_with(le(s.sensors.size(), 2));
      case attr::kSensorType:
      case attr::kSensorOrient: {
        const unsigned sensor = request.param(0);
        if (sensor >= s.sensors.size()) return reply(status::kInvalidParam);
        const auto& d = s.sensors[sensor];
        return reply_with(le(attribute == attr::kSensorType ? d.type : d.axis, 2));
      }
      case attr::kWorkMode: return reply_with(le(s.work_mode, 2));
      case attr::kProdLifeCycle: return reply_with(Bytes{s.life_cycle});
      case attr::kGetLogEvent: {
        if (s.log_events.empty()) return reply(status::kLogEventQueueEmpty);
        // Events go out once each, oldest first. The 64-bit timestamp is split over params 1 to 4,
        // low 16 bits first: 0x0001000200030004 gives params 1–4 = 4, 3, 2, 1.
        LogEvent event = std::move(s.log_events.front());
        s.log_events.pop_front();
        Message m = reply_with(std::move(event.data));
        m.params[0] = event.id;
        for (unsigned k = 0; k < 4; ++k) m.params[1 + k] = static_cast<uint16_t>(event.timestamp_ms >> (16 * k));
        m.params[5] = event.status;
        return m;
      }
      case attr::kSampleInfo: {
        std::optional<StoredSample>* slot = nullptr;
        if (!slot_of(slot)) return reply(status::kInvalidParam);
        const auto asked = request.params.find(2);
        // Param 2 asks for a header layout, capped at 2, so an ask of 5 gets layout 2; without it
        // the state's default layout is used. Param 0 echoes the layout only when it is above 0.
        const uint16_t version =
            asked == request.params.end() ? s.default_header_version : std::min<uint16_t>(asked->second, 2);
        Message m = reply_with(header(*slot, version));
        if (version > 0) m.params[0] = version;
        return m;
      }
      case attr::kSampleGet: {
        std::optional<StoredSample>* slot = nullptr;
        if (!slot_of(slot) || !*slot) return reply(status::kInvalidParam);
        const Bytes& sample = (*slot)->data;
        // The offset is 32 bits, param 2 low and param 3 high: 0x0010 and 0x0001 give 0x10010. A
        // 100-byte sample with piece_size 40 read at 80 returns the last 20 bytes, and at 100 it
        // is an invalid parameter.
        const size_t at = request.param(2) | size_t{request.param(3)} << 16;
        if (at >= sample.size()) return reply(status::kInvalidParam);
        const size_t n = std::min(s.piece_size, sample.size() - at);
        return reply_with(Bytes(sample.begin() + static_cast<std::ptrdiff_t>(at),
                                sample.begin() + static_cast<std::ptrdiff_t>(at + n)));
      }
      case attr::kClock:
      case attr::kMotionDetection:
      case attr::kAdxl362:
      case attr::kSampleSensors:
      case attr::kFreq:
      case attr::kDuration:
      // Hands back whatever the last SET stored for this attribute.
      case attr::kS2s: return reply_with(s.settings[attribute]);
      default: return reply(status::kInvalidAttr);
    }
  }

  switch (attribute) {
    case attr::kFreq:
    case attr::kDuration:
    case attr::kS2s:
      // These three take their value from param 1 and keep it as 2 little-endian bytes. The reply
      // echoes the stored bytes, and 9 is the status for a missing parameter.
      if (!request.params.count(1)) return reply(9);  // missing parameter
      s.settings[attribute] = le(request.param(1), 2);
      return reply_with(s.settings[attribute]);
    case attr::kClock:
    case attr::kMotionDetection:
    case attr::kAdxl362:
    case attr::kSampleSensors:
      if (data.empty()) return reply(status::kMissingData);
      s.settings[attribute] = data;
      return reply_with(data);
    case attr::kWorkMode: {
      // With no param 0 the default 0xFFFF fails the range check, so a missing mode counts as an
      // invalid parameter. Modes 0 to 3 are accepted.
      const uint16_t mode = request.param(0, 0xFFFF);
      if (mode > 3) return reply(status::kInvalidParam);
      s.work_mode = mode;
      return reply(status::kOk);
    }
    case attr::kProdLifeCycle:
      if (data.size() != 1) return reply(status::kInvalidData);
      // The same stage may be written again; only a lower one is refused.
      if (data[0] < s.life_cycle) return reply(status::kNotAllowed);  // stages only move forward
      s.life_cycle = data[0];
      return reply(status::kOk);
    case attr::kReboot: ++s.reboots; return reply(status::kOk);
    case attr::kEraseFlash:
      s.samples.clear();
      s.log_events.clear();
      return reply(status::kOk);
    case attr::kSampleNow: ++s.samples_taken; return reply(status::kOk);
    case attr::kDisconnect:
    case attr::kSleepNow:
      // The sleep length is a little-endian 16-bit value from the first two data bytes, or 0 when
      // fewer bytes come. DISCONNECT stores it the same way.
      s.slept_for = data.size() >= 2 ? static_cast<uint16_t>(data[0] | data[1] << 8) : 0;
      return reply(status::kOk);
    case attr::kSampleDel: {
      std::optional<StoredSample>* slot = nullptr;
      if (!slot_of(slot) || !*slot) return reply(status::kInvalidParam);
      // The slot stays in place but empty, so a later GET of it fails as an invalid parameter.
      slot->reset();
      return reply(status::kOk);
    }
    case attr::kSampleDelAll: s.samples.clear(); return reply(status::kOk);
    case attr::kDfuStart:
    case attr::kDfuData:
    case attr::kDfuDone: {
      // DFU steps reply OK unless dfu() changes the status.
      Message m = reply(status::kOk);
      dfu(request, m);
      return m;
    }
    default: return reply(status::kInvalidAttr);
  }
}

// Three-step image transfer. START resets the session and records length and digest. Each DATA
// packet of at most 512 bytes must carry next_packet as param 0. DONE installs the image only when
// every check passes, and it clears the session either way.
void EndpointSim::dfu(const Message& request, Message& reply_message) {
  const Bytes data = request.data.value_or(Bytes{});
  if (request.attribute == attr::kDfuStart) {
    dfu_ = Dfu{};
    dfu_.started = true;
    // Length is param 1 high and param 2 low. A 1300-byte image gives (1300 + 511) / 512 = 3
    // packets, and param 0 must match that count's low byte; on a mismatch the session still
    // starts but the reply reports an invalid parameter.
    dfu_.length = static_cast<uint32_t>(request.param(1)) << 16 | request.param(2);
    dfu_.digest = data;
    const uint32_t packets = (dfu_.length + 511) / 512;
    if (request.param(0) != (packets & 0xFF)) reply_message.status = status::kInvalidParam;
    return;
  }
  if (request.attribute == attr::kDfuData) {
    // A missing packet number reads as 0xFFFF. One bad packet marks the whole session out of
    // order, so DONE fails even if later packets fit.
    if (!dfu_.started || request.param(0, 0xFFFF) != dfu_.next_packet || data.size() > 512) {
      dfu_.out_of_order = true;
      reply_message.status = status::kInvalidParam;
      return;
    }
    ++dfu_.next_packet;
    dfu_.image.insert(dfu_.image.end(), data.begin(), data.end());
    return;
  }
  // Done: the image must be whole, in order, and match its digest.
  const bool good = dfu_.started && !dfu_.out_of_order && dfu_.image.size() == dfu_.length && !dfu_.digest.empty() &&
                    sha256(dfu_.image) == dfu_.digest;
  if (good) {
    state_.firmware = dfu_.image;
    ++state_.firmware_updates;
  } else {
    reply_message.status = status::kInvalidData;
  }
  dfu_ = Dfu{};
}

// Answers a stream request with a burst: one STREAM_INFO chunk, then data chunks of
// stream_chunk_size bytes, the final one marked LAST. Each chunk's data begins with its 16-bit
// index.
void EndpointSim::stream(uint16_t pid, const Message& request) {
  const unsigned sensor = request.param(0);
  const unsigned index = request.param(1);
  std::optional<StoredSample>* slot = nullptr;
  if (index < slots_of(sensor)) slot = &state_.samples[sensor][index];
  if (slot == nullptr || !*slot) {
    send({{pid, encode_message(reply(status::kInvalidParam))}}, true);
    return;
  }
  // Compression happens only when param 5 is 1 and the trap announces compression version 0; an
  // absent version never compresses.
  const bool compressed = request.param(5) == 1 && state_.trap.compression_version == 0;
  const Bytes content = compressed ? heatshrink::encode((*slot)->data) : (*slot)->data;

  std::vector<Frame> chunks;
  uint16_t chunk_index = 0;
  // The index is taken before the skip check, so skipping index 2 sends 0, 1, 3 and leaves a gap.
  // A short chunk keeps only the first byte of its index, and the repeat fault sends one chunk
  // twice.
  auto add = [&](uint16_t status_value, std::span<const uint8_t> part, std::optional<uint16_t> p0) {
    const uint16_t this_index = chunk_index++;
    if (faults_.stream_skip_index == this_index) return;
    Message m = reply(status_value);
    if (p0) m.params[0] = *p0;
    m.data = le(this_index, 2);
    m.data->insert(m.data->end(), part.begin(), part.end());
    if (faults_.short_chunks > 0) {
      --faults_.short_chunks;
      m.data->resize(1);
    }
    const int copies = faults_.stream_repeat_index == this_index ? 2 : 1;
    for (int i = 0; i < copies; ++i) chunks.push_back({pid, encode_message(m)});
  };
  add(status::kStreamInfo, {}, static_cast<uint16_t>(compressed ? 1 : 0));
  const size_t step = std::max<size_t>(state_.stream_chunk_size, 1);
  size_t at = 0;
  // At least one data chunk is always sent, so empty content yields a single empty LAST chunk. For
  // 100 bytes with a step of 40, the chunks carry 40, 40 and 20 bytes, and the third is LAST.
  do {
    const size_t n = std::min(step, content.size() - at);
    const bool last = at + n == content.size();
    add(last ? status::kStreamDataOkLast : status::kStreamDataOk, std::span(content).subspan(at, n), std::nullopt);
    at += n;
  } while (at < content.size());

  // Cuts the burst after the given number of chunks, counting the info chunk, and drops the link.
  // A negative value, or one not below the chunk count, sends everything.
  if (faults_.drop_link_after_chunks >= 0 && static_cast<size_t>(faults_.drop_link_after_chunks) < chunks.size()) {
    chunks.resize(static_cast<size_t>(faults_.drop_link_after_chunks));
    send(chunks, true);
    drop_link();
    return;
  }
  send(chunks, true);
}

}  // namespace tyvo::testing::sim
