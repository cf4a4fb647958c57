// Sample transfer: download the oldest or newest stored sample of a sensor in pieces
// (`CmdGet`) or as a stream of numbered chunks, optionally compressed (`CmdGetStream`);
// delete the sample with a given time value (`CmdDel`) or all samples (`CmdDelAll`).
//
// The first three start with a header phase: one GET of the slot header per slot, slot 0
// upwards; `state` counts the replies and the phase lasts while it is below the slot count.
#pragma once

#include <array>

#include "libtyvo/src/cmd.h"
#include "libtyvo/src/endpoint_records.h"
#include "libtyvo/src/log.h"
#include "libtyvo/src/sample_info.h"

namespace tyvo::cmd_sample {

using sample_info::SampleInfo;

// The header phase shared by every command that reads the slot headers.
template <class T>
class CmdSlots : public cmd::CmdBase<T> {
 protected:
  CmdSlots(cmd::ReplyTx<T> tx, uint8_t sensor)
      : cmd::CmdBase<T>(std::move(tx)), sensor(sensor), max_num_of_samples(sample_info::max_num_of_samples(sensor)) {}

  bool in_header_phase() const { return this->state < max_num_of_samples; }
  // GET of the header of slot `sample_index`; `with_version` asks for header layout 2.
  cmd::Bytes header_request(bool with_version) const;
  // Finishes the command with its result (or bad reply); later calls do nothing.
  bool finish(errors::Result<T> result) {
    finished = true;
    return this->tx.send(std::move(result));
  }

  bool done = false;
  bool finished = false;
  uint8_t sensor;
  uint32_t sample_index = 0;
  uint8_t max_num_of_samples;
};

// Header reading, slot choice and the completion of the `Sample`, for both downloads.
class SampleDownload : public CmdSlots<endpoint::Sample> {
 protected:
  SampleDownload(cmd::ReplyTx<endpoint::Sample> tx, uint8_t sensor, bool newest_oldest)
      : CmdSlots(std::move(tx), sensor), newest_oldest(newest_oldest) {}

  // Takes one header reply; after the last one chooses the slot. False on a bad reply.
  bool store_header(const packet::Qomb& reply, bool log_version);
  bool slot_chosen() const { return sample_index < max_num_of_samples; }
  // The record of the chosen slot (only `sensor` when none was chosen), without data.
  endpoint::Sample sample_from_header() const;
  // CRC-32 check of `sample.data` against the chosen header; a mismatch marks the sample.
  void check_crc(endpoint::Sample& sample, log::Level mismatch_level) const;
  bool deliver_sample(endpoint::Sample sample);

  bool newest_oldest;
  std::array<SampleInfo, sample_info::kMaxSlots> sample_info{};
  std::array<bool, sample_info::kMaxSlots> crc_missing{};
  cmd::Bytes buffer;
};

class CmdGet final : public SampleDownload {
 public:
  CmdGet(cmd::ReplyTx<endpoint::Sample> tx, uint8_t sensor, bool newest_oldest)
      : SampleDownload(std::move(tx), sensor, newest_oldest) {}

  bool store_result(packet::Qomb reply) override;
  std::optional<cmd::Bytes> next() override;

 private:
  bool complete();

  uint32_t addr = 0;
};

class CmdGetStream final : public SampleDownload {
 public:
  CmdGetStream(cmd::ReplyTx<endpoint::Sample> tx, uint8_t sensor, bool newest_oldest, bool compression)
      : SampleDownload(std::move(tx), sensor, newest_oldest), compression(compression) {}

  bool store_result(packet::Qomb reply) override;
  std::optional<cmd::Bytes> next() override;

 private:
  static constexpr uint32_t kNone = UINT32_MAX;

  void store_chunk(const packet::Qomb& reply);
  bool failed() const { return state == UINT32_MAX; }
  void fail() { state = UINT32_MAX; }
  bool complete();

  uint32_t last_idx = kNone;
  bool compression;
  bool is_compressed = false;
};

class CmdDel final : public CmdSlots<bool> {
 public:
  CmdDel(cmd::ReplyTx<bool> tx, uint8_t sensor, uint64_t timestamp)
      : CmdSlots(std::move(tx), sensor), delete_index(max_num_of_samples), timestamp(timestamp) {}

  bool store_result(packet::Qomb reply) override;
  std::optional<cmd::Bytes> next() override;

 private:
  uint32_t delete_index;
  uint64_t timestamp;
  bool result = false;
};

class CmdDelAll final : public cmd::CmdTrigger {
 public:
  explicit CmdDelAll(cmd::ReplyTx<bool> tx)
      : CmdTrigger(std::move(tx), packet::attr(packet::CORV_ATTR_SAMPLE_HANDLING_DEL_ALL)) {}
};

// Cuts trailing 0x00 and 0xFF bytes, unless the data holds nothing else.
void trim_padding(cmd::Bytes& data);

}  // namespace tyvo::cmd_sample
