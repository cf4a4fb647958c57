/*
 * Drives the sample commands through CommandDriver with scripted endpoint replies, checking both
 * the requests they send and the Sample or flag they return. header_bytes lays out slot headers
 * per layout version, and answer_headers answers the whole header walk. answer_pieces and chunk
 * then supply the data phase of CmdGet and CmdGetStream. Cases cover slot choice, piecewise
 * download with a repeated piece, header versions, CRC checks, padding, chunk order and
 * wrap-around, decompression and deletion.
 */
#include "libtyvo/src/cmd_sample.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "libtyvo/src/crc32.h"
#include "libtyvo/src/decompress.h"
#include "libtyvo/src/testing/command_driver.h"
#include "testing/heatshrink_encoder/heatshrink_encoder.h"

namespace tyvo::cmd_sample {
namespace {

using cmd_test::Bytes;
using cmd_test::CommandDriver;
using cmd_test::failing;
using cmd_test::ok;
using endpoint::Sample;

// Field values of one slot header, in the order header_bytes writes them. The defaults give
// temperature 21 and frequency 3200.
struct Header {
  uint64_t timestamp = 0;
  uint32_t size = 0;
  uint16_t temperature = 21;
  float freq = 3200;
  uint16_t status = 0;
  uint32_t poly = 0;
  uint32_t crc = 0;
};

// Header data laid out for `version`.
Bytes header_bytes(const Header& h, uint16_t version) {
  // Version 0 is 18 bytes, with frequency as a 16-bit integer and no CRC. Version 1 adds poly and
  // crc for 26. Version 2 widens frequency to a 32-bit float for 28.
  Bytes out;
  bytes::append_le(out, h.timestamp, 8);
  bytes::append_le(out, h.size, 4);
  bytes::append_le(out, h.temperature, 2);
  if (version >= 2) {
    bytes::append_le(out, std::bit_cast<uint32_t>(h.freq), 4);
  } else {
    bytes::append_le(out, static_cast<uint16_t>(h.freq), 2);
  }
  bytes::append_le(out, h.status, 2);
  if (version >= 1) {
    bytes::append_le(out, h.poly, 4);
    bytes::append_le(out, h.crc, 4);
  }
  return out;
}

// Answers the header phase: a header for each given slot, "empty" (failing) for the rest.
template <class T>
void answer_headers(CommandDriver<T>& driver, uint8_t slots, const std::map<uint32_t, Header>& stored,
                    uint16_t version = 2) {
  for (uint32_t i = 0; i < slots; ++i) {
    const auto found = stored.find(i);
    if (found == stored.end()) {
      // A failing reply leaves the slot empty.
      driver.reply(failing(packet::QOMB_STATUS_INVALID_PARAM));
    } else {
      // Param 0 carries the layout version, which store_header uses to parse the data.
      driver.reply(ok(header_bytes(found->second, version), {{0, version}}));
    }
  }
}

CommandDriver<Sample> get(uint8_t sensor, bool newest) {
  return CommandDriver<Sample>([=](auto tx) { return std::make_unique<CmdGet>(std::move(tx), sensor, newest); });
}

CommandDriver<Sample> stream(uint8_t sensor, bool newest, bool compression) {
  return CommandDriver<Sample>(
      [=](auto tx) { return std::make_unique<CmdGetStream>(std::move(tx), sensor, newest, compression); });
}

// Pieces of the sample, `piece` bytes each, answering each GET in turn.
void answer_pieces(CommandDriver<Sample>& driver, const Bytes& data, size_t piece) {
  for (size_t offset = 0; offset < data.size(); offset += piece) {
    // The last piece is shorter when the size is not a multiple of `piece`.
    const size_t end = std::min(offset + piece, data.size());
    driver.reply(ok(Bytes(data.begin() + offset, data.begin() + end)));
  }
}

cmd_test::Reply chunk(uint16_t index, uint16_t status, const Bytes& payload = {},
                      std::map<uint8_t, uint16_t> params = {}) {
  Bytes data;
  // The index goes little-endian in the first two bytes, then the payload. The given status
  // replaces the ok one.
  bytes::append_le(data, index, 2);
  data.insert(data.end(), payload.begin(), payload.end());
  cmd_test::Reply reply = ok(data, std::move(params));
  reply.status = status;
  return reply;
}

TEST(SampleHeaders, OneRequestPerSlotOfTheSensor) {
  for (uint8_t sensor : {1, 4}) {
    for (bool streaming : {false, true}) {
      SCOPED_TRACE(std::to_string(sensor) + (streaming ? " stream" : " pieces"));
      auto driver = streaming ? stream(sensor, true, false) : get(sensor, true);
      // No stored headers: every slot answers failing, so all are empty.
      answer_headers(driver, sample_info::max_num_of_samples(sensor), {});
      // The test expects 16 slots for sensor 4 and 8 for sensor 1.
      const size_t slots = sensor == 4 ? 16 : 8;
      ASSERT_EQ(driver.requests().size(), slots);
      for (size_t i = 0; i < slots; ++i) {
        const auto& request = driver.requests()[i];
        EXPECT_EQ(cmd_test::attribute_of(request), 0x0304);
        EXPECT_EQ(request.get_param(0), sensor);
        EXPECT_EQ(request.get_param(1), i);
        // Only the stream download asks for layout 2 in param 2.
        EXPECT_EQ(request.get_param(2), streaming ? std::optional<uint16_t>(2) : std::nullopt);
      }
      // Every slot empty: no download, a record with only the sensor.
      EXPECT_FALSE(driver.active());
      const Sample sample = driver.value();
      EXPECT_EQ(sample.sensor, sensor);
      EXPECT_EQ(sample.timestamp, 0u);
      EXPECT_TRUE(sample.data.empty());
      EXPECT_EQ(sample.status, SAMPLE_STATUS_VALID);
    }
  }
}

TEST(SampleHeaders, ChoosesTheOldestOrNewestSlot) {
  struct Case {
    std::map<uint32_t, uint64_t> times;
    bool newest;
    uint16_t slot;
  };
  // Slot 1 holds the oldest time and slot 0 the newest. On a tie, 100 in slots 2 and 5 or 900 in
  // slots 2 and 5, slot 2 is expected.
  const Case cases[] = {
      {{{0, 300}, {1, 100}, {2, 200}}, false, 1},
      {{{0, 300}, {1, 100}, {2, 200}}, true, 0},
      {{{2, 100}, {5, 100}, {6, 900}}, false, 2},
      {{{2, 900}, {5, 900}, {6, 100}}, true, 2},
  };
  for (const Case& c : cases) {
    auto driver = get(1, c.newest);
    std::map<uint32_t, Header> stored;
    for (const auto& [slot, time] : c.times) stored[slot] = Header{time, 4};
    answer_headers(driver, 8, stored);
    // The download request for the chosen slot follows the last header reply at once.
    ASSERT_EQ(cmd_test::attribute_of(driver.last_request()), 0x0302);
    EXPECT_EQ(driver.last_request().get_param(1), c.slot);
  }
}

TEST(CmdGet, DownloadsInPiecesAndRepeatsAFailedPiece) {
  Bytes data(1000);
  // Values run from 1 to 251, never 0x00 or 0xFF, so trim_padding leaves all 1000 bytes.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i % 251 + 1);
  auto driver = get(1, false);
  // Only slot 3 is stored, so it is chosen, and its status 3 sets both overflow and underrun.
  answer_headers(driver, 8, {{3, Header{0x0000000500000007, 1000, 22, 3200, 3}}});
  const size_t headers = driver.requests().size() - 1;  // the first piece is already asked for
  driver.reply(ok(Bytes(data.begin(), data.begin() + 244)));
  // The BUSY reply makes CmdGet ask for offset 244 again, hence 244 twice in `offsets`.
  driver.reply(failing(packet::QOMB_STATUS_BUSY));
  answer_pieces(driver, Bytes(data.begin() + 244, data.end()), 244);
  EXPECT_FALSE(driver.active());

  const std::vector<uint32_t> offsets = {0, 244, 244, 488, 732, 976};
  ASSERT_EQ(driver.requests().size(), headers + offsets.size());
  for (size_t i = 0; i < offsets.size(); ++i) {
    const auto& request = driver.requests()[headers + i];
    EXPECT_EQ(request.get_param(0), 1);
    EXPECT_EQ(request.get_param(1), 3);
    // Each offset is split into its low and high 16-bit words in params 2 and 3.
    EXPECT_EQ(request.get_param(2), offsets[i] & 0xFFFF);
    EXPECT_EQ(request.get_param(3), offsets[i] >> 16);
  }
  const Sample sample = driver.value();
  EXPECT_EQ(sample.timestamp, 0x0000000500000007u);
  EXPECT_EQ(sample.data, data);
  EXPECT_EQ(sample.temperature_celsius, 22.0f);
  EXPECT_TRUE(sample.overflow);
  EXPECT_TRUE(sample.underrun);
}

TEST(CmdGet, HeaderVersionsAndCrcCheck) {
  const Bytes data = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  struct Case {
    const char* name;
    uint16_t version;
    Header header;
    float freq;
    uint8_t status;
  };
  // Below version 1 header_bytes writes no poly or crc, so the first case makes no check whatever
  // its values hold. 1562.5 survives only in the float field of version 2. The mismatch case keeps
  // its data and changes only the status.
  const Case cases[] = {
      {"version 0: integer frequency, no CRC", 0, Header{9, 9, 20, 1600, 0, 0xEDB88320, 1}, 1600, SAMPLE_STATUS_VALID},
      {"version 2: float frequency, CRC matches", 2, Header{9, 9, 20, 1562.5f, 0, crc32::kIeeePolynomial, 0xCBF43926},
       1562.5f, SAMPLE_STATUS_VALID},
      {"version 1: CRC mismatch keeps the data", 1, Header{9, 9, 20, 800, 0, crc32::kIeeePolynomial, 0x12345678}, 800,
       SAMPLE_STATUS_CRC_MISMATCH},
      {"polynomial 0 skips the check", 2, Header{9, 9, 20, 100, 0, 0, 0x12345678}, 100, SAMPLE_STATUS_VALID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto driver = get(0, true);
    answer_headers(driver, 8, {{0, c.header}}, c.version);
    // One 9-byte reply covers the header size of 9.
    driver.reply(ok(data));
    const Sample sample = driver.value();
    EXPECT_EQ(sample.freq, c.freq);
    EXPECT_EQ(sample.status, c.status);
    EXPECT_EQ(sample.data, data);
  }
}

TEST(CmdGet, TrimsTrailingPadding) {
  struct Case {
    Bytes data;
    Bytes expected;
  };
  // Trailing 0x00 and 0xFF bytes go, an all-padding sample stays whole, and a leading 0x00 stays.
  const Case cases[] = {
      {{1, 2, 0x00, 0xFF, 0x00}, {1, 2}},
      {{0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF}},
      {{0x00, 7, 0x00}, {0x00, 7}},
  };
  for (const Case& c : cases) {
    auto driver = get(0, true);
    // The header size equals the data size, so one piece completes the download.
    answer_headers(driver, 8, {{0, Header{1, static_cast<uint32_t>(c.data.size())}}});
    driver.reply(ok(c.data));
    EXPECT_EQ(driver.value().data, c.expected);
  }
}

TEST(CmdGet, BadHeadersAreReportedNotRead) {
  // Shorter than the fields every version has: a bad reply.
  auto too_short = get(0, true);
  // 17 bytes is one short of the 18 header_bytes writes for version 0, so the very first header
  // reply ends the command.
  too_short.reply(ok(Bytes(17), {{0, 0}}));
  EXPECT_FALSE(too_short.active());
  auto result = too_short.result();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error()->get_type(), errors::BAD_PARAMS);

  // A version-1 header without its CRC fields: the sample cannot be vouched for.
  auto without_crc = get(0, true);
  Bytes header = header_bytes(Header{1, 2}, 1);
  // 20 bytes keeps the version-0 fields but cuts poly and crc short, so the header is taken yet
  // flagged as lacking its CRC.
  header.resize(20);
  without_crc.reply(ok(header, {{0, 1}}));
  // The first slot is already answered, so seven more replies finish the walk.
  answer_headers(without_crc, 7, {});
  // The header size is 2, so this one piece completes the sample.
  without_crc.reply(ok(Bytes{1, 2}));
  const Sample sample = without_crc.value();
  EXPECT_EQ(sample.status, SAMPLE_STATUS_CRC_MISMATCH);
  EXPECT_EQ(sample.data, (Bytes{1, 2}));
}

TEST(CmdGetStream, AcceptsChunksInOrderAndDecompresses) {
  Bytes data;
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<uint8_t>(i / 50));
  const Bytes compressed = testing::heatshrink::encode(data);
  const size_t third = compressed.size() / 3;

  auto driver = stream(2, true, true);
  // The CRC is taken over the uncompressed data, so it can match only after decompression.
  answer_headers(driver, 8,
                 {{4, Header{77, static_cast<uint32_t>(data.size()), 20, 3200, 0, crc32::kIeeePolynomial,
                             crc32::compute(data, crc32::kIeeePolynomial)}}});
  const auto& request = driver.last_request();
  EXPECT_EQ(cmd_test::attribute_of(request), 0x0307);
  // Sensor 2, slot 4, the constants 0, 0 and 0x100, then 1 for compression.
  const std::vector<std::optional<uint16_t>> params = {2, 4, 0, 0, 0x100, 1};
  for (uint8_t k = 0; k < params.size(); ++k) EXPECT_EQ(request.get_param(k), params[k]) << int{k};
  const size_t sent = driver.requests().size();

  // Chunk 0 is STREAM_INFO with flag bit 0 set, turning decompression on. Data chunks 1 to 3
  // follow.
  driver.reply(chunk(0, packet::QOMB_STATUS_STREAM_INFO, {}, {{0, 1}}));
  driver.reply(chunk(1, packet::QOMB_STATUS_STREAM_DATA_OK, Bytes(compressed.begin(), compressed.begin() + third)));
  driver.reply(
      chunk(2, packet::QOMB_STATUS_STREAM_DATA_OK, Bytes(compressed.begin() + third, compressed.begin() + 2 * third)));
  // Still waiting, because only a last-status chunk ends the stream.
  EXPECT_TRUE(driver.active());
  driver.reply(
      chunk(3, packet::QOMB_STATUS_STREAM_DATA_OK_LAST, Bytes(compressed.begin() + 2 * third, compressed.end())));
  EXPECT_FALSE(driver.active());
  EXPECT_EQ(driver.requests().size(), sent);  // the endpoint streams on its own

  const Sample sample = driver.value();
  EXPECT_EQ(sample.status, SAMPLE_STATUS_VALID);
  EXPECT_EQ(sample.timestamp, 77u);
  EXPECT_EQ(sample.data, data);
}

TEST(CmdGetStream, BrokenChunkSequencesFailTheStream) {
  struct Case {
    const char* name;
    std::vector<cmd_test::Reply> chunks;
    uint8_t status;
    Bytes data;
  };
  const uint16_t ok_mid = packet::QOMB_STATUS_STREAM_DATA_OK;
  const uint16_t last = packet::QOMB_STATUS_STREAM_DATA_OK_LAST;
  // A repeated chunk or one without an index fails the stream, but it runs on to the last chunk,
  // giving STREAM_FAIL and no data. A chunk with another status takes an index but adds nothing.
  // Trailing zeros stay, since the stream download does not trim.
  const Case cases[] = {
      {"in order, uncompressed, trailing zeros kept",
       {chunk(0, ok_mid, {1}), chunk(1, last, {2, 0})},
       SAMPLE_STATUS_VALID,
       {1, 2, 0}},
      {"repeated chunk",
       {chunk(0, ok_mid, {1}), chunk(1, ok_mid, {2}), chunk(1, ok_mid, {2}), chunk(2, last, {3})},
       SAMPLE_STATUS_STREAM_FAIL,
       {}},
      {"chunk without its index",
       {chunk(0, ok_mid, {1}), ok(Bytes{1}), chunk(1, last, {2})},
       SAMPLE_STATUS_STREAM_FAIL,
       {}},
      {"other status uses up its index", {chunk(0, 25), chunk(1, last, {9})}, SAMPLE_STATUS_VALID, {9}},
      {"compressed stream of ten 'a'",
       {chunk(0, packet::QOMB_STATUS_STREAM_INFO, {}, {{0, 1}}), chunk(1, last, {0xB0, 0x80, 0x08})},
       SAMPLE_STATUS_VALID,
       Bytes(10, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The ten-byte case is the only hand-encoded one, and it runs only when kLookaheadBits is 4.
    if (heatshrink::kLookaheadBits != 4 && c.data.size() == 10) continue;
    // `compression` is false here, yet the INFO chunk alone turns decompression on in the
    // compressed case.
    auto driver = stream(1, false, false);
    // Only slot 0 is stored, with header size 3.
    answer_headers(driver, 8, {{0, Header{5, 3}}});
    for (const auto& reply : c.chunks) driver.reply(reply);
    EXPECT_FALSE(driver.active());
    const Sample sample = driver.value();
    EXPECT_EQ(sample.status, c.status);
    EXPECT_EQ(sample.data, c.data);
  }
}

TEST(CmdGetStream, ChunkIndicesWrapAround) {
  auto driver = stream(1, false, false);
  answer_headers(driver, 8, {{0, Header{5, 3}}});
  // Indices 0 to 65535 carry no payload, then 0 again is accepted as the successor of 65535.
  for (uint32_t i = 0; i < 65536; ++i)
    driver.reply(chunk(static_cast<uint16_t>(i), packet::QOMB_STATUS_STREAM_DATA_OK));
  driver.reply(chunk(0, packet::QOMB_STATUS_STREAM_DATA_OK_LAST, {7}));
  const Sample sample = driver.value();
  EXPECT_EQ(sample.status, SAMPLE_STATUS_VALID);
  EXPECT_EQ(sample.data, Bytes{7});
}

TEST(CmdGetStream, FailedStreamAsksAgainWhileNothingWasAccepted) {
  auto driver = stream(1, false, false);
  answer_headers(driver, 8, {{0, Header{5, 3}}});
  const size_t sent = driver.requests().size();
  driver.reply(chunk(4, packet::QOMB_STATUS_STREAM_DATA_OK, {1}));  // not the first chunk
  // The rejected first chunk leaves nothing accepted, so the stream request goes out again.
  ASSERT_EQ(driver.requests().size(), sent + 1);
  EXPECT_EQ(cmd_test::attribute_of(driver.last_request()), 0x0307);
}

TEST(CmdGetStream, UndecodableStreamIsADecompressionFailure) {
  // Far more output than any sample: past the cap the decoder gives up.
  testing::heatshrink::BitstreamWriter writer;
  writer.literal(0);
  // (kMaxOutput / kMaxCount) + 1 backrefs of kMaxCount bytes each, after one literal, run past
  // kMaxOutput.
  for (size_t i = 0; i < (decompress::kMaxOutput / testing::heatshrink::kMaxCount) + 1; ++i) {
    writer.backref(1, testing::heatshrink::kMaxCount);
  }
  auto driver = stream(1, false, true);
  answer_headers(driver, 8, {{0, Header{5, 3}}});
  driver.reply(chunk(0, packet::QOMB_STATUS_STREAM_INFO, {}, {{0, 1}}));
  const Bytes compressed = writer.finish();
  // Sent in 60000-byte chunks numbered from 1, after INFO chunk 0, with the last status on the
  // final one.
  constexpr size_t kChunk = 60000;
  uint16_t index = 1;
  for (size_t offset = 0; offset < compressed.size(); offset += kChunk, ++index) {
    const size_t end = std::min(offset + kChunk, compressed.size());
    const uint16_t status =
        end == compressed.size() ? packet::QOMB_STATUS_STREAM_DATA_OK_LAST : packet::QOMB_STATUS_STREAM_DATA_OK;
    driver.reply(chunk(index, status, Bytes(compressed.begin() + offset, compressed.begin() + end)));
  }
  const Sample sample = driver.value();
  EXPECT_EQ(sample.status, SAMPLE_STATUS_DECOMPRESSION_FAIL);
  EXPECT_TRUE(sample.data.empty());
}

TEST(CmdDel, DeletesTheSlotWithTheTimeValue) {
  const uint64_t time = 0x0102030405060708;
  struct Case {
    std::map<uint32_t, Header> stored;
    std::optional<uint16_t> deleted_slot;
  };
  // With two matching slots the later one, 6, is deleted. With no match the result is false and no
  // delete is sent.
  const Case cases[] = {
      {{{1, Header{5, 3}}, {3, Header{time, 3}}}, 3},
      {{{1, Header{5, 3}}, {3, Header{time, 3}}, {6, Header{time, 3}}}, 6},
      {{{1, Header{5, 3}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    CommandDriver<bool> driver([=](auto tx) { return std::make_unique<CmdDel>(std::move(tx), 1, time); });
    // Version-0 headers are enough, as CmdDel reads only their first 12 bytes.
    answer_headers(driver, 8, c.stored, 0);
    if (c.deleted_slot) {
      // Eight header requests plus the delete.
      ASSERT_EQ(driver.requests().size(), 9u);
      EXPECT_EQ(driver.last_request().opcode.val, packet::QOMB_OPCODE_SET);
      EXPECT_EQ(cmd_test::attribute_of(driver.last_request()), 0x0303);
      EXPECT_EQ(driver.last_request().get_param(0), 1);
      EXPECT_EQ(driver.last_request().get_param(1), *c.deleted_slot);
      driver.reply(ok());
      EXPECT_TRUE(driver.value());
    } else {
      EXPECT_EQ(driver.requests().size(), 8u);
      EXPECT_FALSE(driver.value());
    }
    EXPECT_FALSE(driver.active());
  }
}

TEST(CmdDel, ShortHeaderIsABadReply) {
  CommandDriver<bool> driver([](auto tx) { return std::make_unique<CmdDel>(std::move(tx), 1, 5); });
  // Nine bytes, under the 12 CmdDel needs, in the first header reply.
  driver.reply(ok(Bytes{5, 0, 0, 0, 0, 0, 0, 0, 3}));
  auto result = driver.result();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error()->get_type(), errors::BAD_PARAMS);
}

TEST(CmdDelAll, TrueWhenTheEndpointAccepts) {
  for (bool accepted : {true, false}) {
    CommandDriver<bool> driver([](auto tx) { return std::make_unique<CmdDelAll>(std::move(tx)); });
    EXPECT_EQ(cmd_test::attribute_of(driver.last_request()), 0x0305);
    // CmdDelAll is true exactly when the endpoint accepts.
    driver.reply(accepted ? ok() : failing(packet::QOMB_STATUS_BUSY));
    EXPECT_EQ(driver.value(), accepted);
  }
}

}  // namespace
}  // namespace tyvo::cmd_sample
