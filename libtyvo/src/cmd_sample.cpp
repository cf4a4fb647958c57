/*
 * Runs the sample commands as request and reply steps: next() yields the payload of the next
 * request, or none while waiting or once finished, and store_result() takes each reply. The header
 * walk is shared: header_request asks for slot sample_index, and store_header records the answer
 * and, after the last slot, points sample_index at the chosen slot or past the end. CmdGet then
 * reads that sample by byte offset, CmdGetStream sends one stream request and accepts numbered
 * chunks, and CmdDel compares time values and sends one delete. complete() builds the Sample,
 * checks its CRC and hands it to finish(), after which `finished` makes further calls inert.
 */
#include "libtyvo/src/cmd_sample.h"

#include <cstdio>
#include <string>

#include "libtyvo/src/crc32.h"
#include "libtyvo/src/decompress.h"

namespace tyvo::cmd_sample {

using packet::attr;
using packet::Qomb;

namespace {

constexpr const char* kTarget = "tyvo::cmd_sample";

// Uppercase hex without leading zeros. Nine chars hold the eight digits of any uint32_t plus the
// terminator.
std::string hex(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

}  // namespace

// Asks for slot sample_index of `sensor`. Param 2 is added only when `with_version` is set, so
// CmdGet and CmdDel leave it out.
template <class T>
cmd::Bytes CmdSlots<T>::header_request(bool with_version) const {
  auto request = Qomb::request(packet::QOMB_OPCODE_GET, attr(packet::CORV_ATTR_SAMPLE_HANDLING_INFO));
  request.set_param(0, sensor);
  request.set_param(1, static_cast<uint16_t>(sample_index));
  if (with_version) request.set_param(2, sample_info::GET_INFO_VER_2);
  return request.get_payload();
}

// Explicit instantiations, needed because header_request is defined here: Sample for the
// downloads, bool for CmdDel.
template class CmdSlots<endpoint::Sample>;
template class CmdSlots<bool>;

bool SampleDownload::store_header(const Qomb& reply, bool log_version) {
  // sample_index still counts header replies at this point, so this is the slot the reply answers.
  SampleInfo& slot = sample_info[sample_index];
  if (cmd::status_ok(reply)) {
    const auto version_param = reply.get_param(0);
    // A reply without param 0 is read as the legacy layout 0.
    const uint16_t version = version_param.value_or(sample_info::GET_INFO_VER_0_LEGACY);
    if (version_param) log::debug(kTarget, "get sample info version = ", version);
    if (log_version) log::debug(kTarget, "get_info_version = ", version);
    const auto parsed = sample_info::parse(reply.data, version);
    // A header too short for its layout stops here, before sample_index or state advance. The
    // caller then finishes with BadParamsError.
    if (parsed.fit == sample_info::HeaderFit::TooShort) return false;
    slot = parsed.info;
    // A header that fits but lacks its CRC fields is remembered, so check_crc later marks the
    // sample instead of skipping the check.
    crc_missing[sample_index] = parsed.fit == sample_info::HeaderFit::WithoutCrc;
    if (version >= sample_info::GET_INFO_VER_2) log::debug(kTarget, "got sample freq = ", slot.freq);
    log::debug(kTarget, "get sample info: sensor = ", unsigned{sensor}, ", sample = ", sample_index,
               ", size = ", slot.size, ", timestamp = ", slot.timestamp.value(), ", sample_freq = ", slot.freq,
               ", temperature = ", slot.temperature, "[c], sample_status = ", slot.status);
  } else {
    // A failing reply marks the slot empty by size 0, and its other fields keep what the array
    // held.
    slot.size = 0;
  }
  // Both counters advance: sample_index names the next slot to ask for, and state decides when the
  // header phase ends.
  ++sample_index;
  ++state;
  if (!in_header_phase()) {
    // After the last header, sample_index is repointed at the slot get_best_sample_index picks
    // from the first max_num_of_samples entries. With none it becomes max_num_of_samples, which
    // slot_chosen reads as no slot, and done makes the caller complete with a sensor-only record.
    const auto best =
        sample_info::get_best_sample_index(std::span(sample_info).first(max_num_of_samples), newest_oldest);
    sample_index = best ? static_cast<uint32_t>(*best) : max_num_of_samples;
    log::debug(kTarget, "get_best_sample_index = ", sample_index);
    if (!best) done = true;
  }
  return true;
}

endpoint::Sample SampleDownload::sample_from_header() const {
  endpoint::Sample sample;
  sample.sensor = sensor;
  // No slot chosen: only `sensor` is set.
  if (!slot_chosen()) return sample;
  const SampleInfo& header = sample_info[sample_index];
  sample.timestamp = header.timestamp.value();
  sample.freq = header.freq;
  sample.temperature_celsius = static_cast<float>(header.temperature);
  // Bit 0 of the header status is overflow and bit 1 underrun, so status 3 sets both.
  sample.overflow = (header.status & 1) != 0;
  sample.underrun = (header.status & 2) != 0;
  sample.status = SAMPLE_STATUS_VALID;
  return sample;
}

void SampleDownload::check_crc(endpoint::Sample& sample, log::Level mismatch_level) const {
  const SampleInfo& header = sample_info[sample_index];
  // Checked first: a missing CRC marks the sample whatever the polynomial field holds.
  if (crc_missing[sample_index]) {
    // The header announced a CRC but did not carry it: the data cannot be vouched for.
    log::log(mismatch_level, kTarget, "CRC32 missing in the header of sample (sensor ", unsigned{sensor}, ", index ",
             sample_index, ")");
    sample.status = SAMPLE_STATUS_CRC_MISMATCH;
    return;
  }
  // A polynomial of 0 skips the check and leaves the status as it was.
  if (header.crc32_poly == 0) return;
  // Computed with the polynomial the header names, over the data as it stands when called.
  const uint32_t calculated = crc32::compute(sample.data, header.crc32_poly);
  if (calculated == header.crc32) {
    log::debug(kTarget, "CRC32 match on sample (sensor ", unsigned{sensor}, ", index ", sample_index,
               "), calculated = ", hex(calculated), ", received = ", hex(header.crc32));
    return;
  }
  // On a mismatch the data is kept and only the status changes. CmdGet logs this at Warn,
  // CmdGetStream at Error.
  log::log(mismatch_level, kTarget, "CRC32 failure on sample (sensor ", unsigned{sensor}, ", index ", sample_index,
           "), calculated = ", hex(calculated), ", received = ", hex(header.crc32));
  sample.status = SAMPLE_STATUS_CRC_MISMATCH;
}

bool SampleDownload::deliver_sample(endpoint::Sample sample) {
  // The logged fields are copied first because `sample` is moved into finish().
  const uint64_t timestamp = sample.timestamp;
  const size_t size = sample.data.size();
  const float temperature = sample.temperature_celsius;
  const float freq = sample.freq;
  // Nothing is logged when finish() returns false, and that false is passed on.
  if (!finish(std::move(sample))) return false;
  log::debug(kTarget, "result. ts = ", timestamp / 1000, "[mili sec], size = ", size, ", sample_index = ", sample_index,
             ", temperature = ", temperature, "[c], sample_freq = ", freq, "[Hz]");
  return true;
}

void trim_padding(cmd::Bytes& data) {
  size_t end = data.size();
  while (end > 0 && (data[end - 1] == 0x00 || data[end - 1] == 0xFF)) --end;
  // When every byte is padding, `end` reaches 0 and the data stays whole: {0xFF, 0xFF, 0xFF} is
  // kept, while {0x00, 7, 0x00} becomes {0x00, 7}.
  if (end > 0) data.resize(end);
}

// ---- CmdGet ----

std::optional<cmd::Bytes> CmdGet::next() {
  // After finish() no request is made. During the header phase each call asks for slot
  // sample_index without a layout version.
  if (finished) return std::nullopt;
  if (in_header_phase()) return header_request(false);
  // done here means either no slot was chosen or the whole sample has arrived.
  if (done) return std::nullopt;
  auto request = Qomb::request(packet::QOMB_OPCODE_GET, attr(packet::CORV_ATTR_SAMPLE_HANDLING_GET));
  request.set_param(0, sensor);
  request.set_param(1, static_cast<uint16_t>(sample_index));
  // The 32-bit byte offset goes as two 16-bit params, low then high: offset 0x12345 sends 0x2345
  // and 0x0001.
  request.set_param(2, static_cast<uint16_t>(addr));
  request.set_param(3, static_cast<uint16_t>(addr >> 16));
  return request.get_payload();
}

bool CmdGet::store_result(Qomb reply) {
  if (finished) return false;
  if (in_header_phase()) {
    // A bad header ends the command with BadParamsError. Otherwise the command waits for the next
    // reply, unless the walk found no slot, which completes at once with a sensor-only record.
    if (!store_header(reply, false)) return finish(errors::make_error<errors::BadParamsError>());
    return done ? complete() : false;
  }
  if (cmd::status_ok(reply)) {
    // Summed in 64 bits and held at UINT32_MAX, so a large reply cannot wrap the offset back to a
    // low value.
    const uint64_t next_addr = uint64_t{addr} + reply.data.size();
    buffer.insert(buffer.end(), reply.data.begin(), reply.data.end());
    addr = next_addr > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(next_addr);
  } else {
    // A failing reply adds nothing and keeps addr, so next() asks for the same offset again.
    log::warn(kTarget, "status = ", reply.status_value());
  }
  // Done once addr reaches the header size. For example, 1000 bytes in 244-byte pieces take
  // offsets 0, 244, 488, 732 and 976, the last bringing 24 bytes.
  if (addr < sample_info[sample_index].size) return false;
  done = true;
  return complete();
}

bool CmdGet::complete() {
  endpoint::Sample sample = sample_from_header();
  if (slot_chosen()) {
    sample.data = std::move(buffer);
    // The CRC covers the bytes as received, before trim_padding shortens them.
    check_crc(sample, log::Level::Warn);
    trim_padding(sample.data);
  }
  return deliver_sample(std::move(sample));
}

// ---- CmdGetStream ----

std::optional<cmd::Bytes> CmdGetStream::next() {
  if (finished) return std::nullopt;
  // Unlike CmdGet, the header requests here ask for layout 2.
  if (in_header_phase()) return header_request(true);
  // The stream is asked for once. After the first accepted chunk sets last_idx, the endpoint sends
  // the rest unasked. While no chunk has been accepted, even after fail(), each call asks again.
  if (done || last_idx != kNone) return std::nullopt;
  auto request = Qomb::request(packet::QOMB_OPCODE_GET, attr(packet::CORV_ATTR_SAMPLE_HANDLING_GET_STREAM));
  request.set_param(0, sensor);
  request.set_param(1, static_cast<uint16_t>(sample_index));
  // Params 2 to 4 are constants and param 5 asks for compression. Whether the data is decompressed
  // is decided later by the STREAM_INFO chunk.
  request.set_param(2, 0);
  request.set_param(3, 0);
  request.set_param(4, 0x100);
  request.set_param(5, compression ? 1 : 0);
  return request.get_payload();
}

bool CmdGetStream::store_result(Qomb reply) {
  if (finished) return false;
  if (in_header_phase()) {
    if (!store_header(reply, true)) return finish(errors::make_error<errors::BadParamsError>());
    return done ? complete() : false;
  }
  // Chunks keep coming until one with the last status sets done. A broken sequence only marks
  // failure, so the command still waits for that last chunk.
  store_chunk(reply);
  return done ? complete() : false;
}

void CmdGetStream::store_chunk(const Qomb& reply) {
  // The first two data bytes are the chunk index, and a reply with fewer fails the stream.
  const auto index = cmd::first_two(reply.data);
  if (!index) {
    log::warn(kTarget, "stream chunk without index: data size = ", reply.data.size());
    // Failure is sticky: state becomes UINT32_MAX, which in_header_phase reads as past the
    // headers, and complete() later reports STREAM_FAIL.
    fail();
    return;
  }
  // The first chunk must be 0, and each later one the last index plus one modulo 65536, so 65535
  // is followed by 0. A rejected chunk leaves last_idx unchanged, so after a repeated chunk 1 the
  // next chunk 2 is still accepted.
  const bool accepted = last_idx == kNone ? *index == 0 : *index == ((last_idx + 1) & 0xFFFF);
  if (!accepted) {
    log::warn(kTarget, "invalid index: last received = ", last_idx, ", current received = ", *index);
    fail();
    return;
  }
  last_idx = *index;
  switch (reply.status_value()) {
    // The last chunk sets done, then falls through and adds its payload like any data chunk, past
    // the two index bytes.
    case packet::QOMB_STATUS_STREAM_DATA_OK_LAST: done = true; [[fallthrough]];
    case packet::QOMB_STATUS_STREAM_DATA_OK:
      buffer.insert(buffer.end(), reply.data.begin() + 2, reply.data.end());
      break;
    case packet::QOMB_STATUS_STREAM_INFO: {
      const uint16_t flags = reply.get_param(0).value_or(0);
      log::debug(kTarget, "get stream features flags = ", flags);
      // Bit 0 of the flags turns decompression on, whatever `compression` asked for.
      is_compressed = (flags & 1) != 0;
      break;
    }
    default: break;  // uses up its index only
  }
}

bool CmdGetStream::complete() {
  endpoint::Sample sample = sample_from_header();
  // No chosen slot: a sensor-only record, with no data and no CRC check.
  if (!slot_chosen()) return deliver_sample(std::move(sample));
  if (failed()) {
    // A failed stream delivers no data.
    sample.status = SAMPLE_STATUS_STREAM_FAIL;
  } else if (is_compressed) {
    // The decoder is capped at kMaxOutput and given the size the header expects. A failure leaves
    // the data empty.
    auto decoded = decompress::decompress_buffer(buffer, decompress::kMaxOutput, sample_info[sample_index].size);
    if (decoded) {
      sample.data = std::move(*decoded);
    } else {
      sample.status = SAMPLE_STATUS_DECOMPRESSION_FAIL;
    }
  } else {
    sample.data = std::move(buffer);
  }
  // The CRC is checked only on a still-valid sample, after decompression. Trailing padding is kept
  // here, unlike in CmdGet.
  if (sample.status == SAMPLE_STATUS_VALID) check_crc(sample, log::Level::Error);
  return deliver_sample(std::move(sample));
}

// ---- CmdDel ----

std::optional<cmd::Bytes> CmdDel::next() {
  if (finished) return std::nullopt;
  if (in_header_phase()) return header_request(false);
  // The delete goes out only right after the last header, while state equals the slot count, and
  // only if a slot matched. Its reply lifts state past that, so the delete is sent once.
  if (state != max_num_of_samples || delete_index >= max_num_of_samples) return std::nullopt;
  log::debug(kTarget, "remove sample with timestamp = ", timestamp);
  auto request = Qomb::request(packet::QOMB_OPCODE_SET, attr(packet::CORV_ATTR_SAMPLE_HANDLING_DEL));
  request.set_param(0, sensor);
  request.set_param(1, static_cast<uint16_t>(delete_index));
  return request.get_payload();
}

bool CmdDel::store_result(Qomb reply) {
  if (finished) return false;
  // Past the header phase the reply answers the delete, and the command finishes true exactly when
  // the endpoint accepts.
  if (!in_header_phase()) {
    ++state;
    result = cmd::status_ok(reply);
    return finish(result);
  }
  if (cmd::status_ok(reply)) {
    // The time value is the first eight bytes; a header has at least its size after them.
    if (reply.data.size() < 12) return finish(errors::make_error<errors::BadParamsError>());
    // Time values are compared as read_u64 of bytes 0 to 7. A later matching slot overwrites
    // delete_index, so the last match is deleted.
    if (bytes::read_u64(reply.data, 0) == timestamp) {
      delete_index = sample_index;
      log::debug(kTarget, "found match : delete_index = ", delete_index);
    }
  } else {
    // A failing header reply counts as a slot that does not match.
    log::debug(kTarget, "get timestamp error = ", reply.status_value());
  }
  ++sample_index;
  ++state;
  // No match after the last header finishes false without sending any delete.
  if (!in_header_phase() && delete_index >= max_num_of_samples) {
    log::debug(kTarget, "match sample not found");
    return finish(false);
  }
  return false;
}

}  // namespace tyvo::cmd_sample
