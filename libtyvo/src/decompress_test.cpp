/*
 * Tests the heatshrink decoder and decompress_buffer on hand-built bitstreams with known output
 * and on round trips through the test encoder. The round-trip data is random, repetitive, longer
 * than the window and wave-like. Other tests feed input and poll output in many sizes, check the
 * decoder's input-buffer limit and check the output cap. decode_in_chunks drives the decoder's own
 * calls, so chunked decoding can be compared with the one-shot decompress_buffer. The bitstream
 * vectors and counts assume a 4-bit look-ahead and skip otherwise.
 */
#include "libtyvo/src/decompress.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "libtyvo/heatshrink/heatshrink_decoder.h"
#include "testing/heatshrink_encoder/heatshrink_encoder.h"

namespace tyvo::decompress {
namespace {

using bytes::Bytes;
using heatshrink::HeatshrinkDecoder;
using heatshrink::HSD_finish_res;
using heatshrink::HSD_poll_res;
using heatshrink::HSD_sink_res;
namespace encoder = testing::heatshrink;

// Seeded, so each case gets the same bytes on every run.
Bytes random_bytes(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Sample-like data: a slow wave with a little noise, as 16-bit little-endian values.
Bytes wave(size_t size) {
  Bytes out;
  std::mt19937 rng(7);
  for (size_t i = 0; out.size() < size; ++i) {
    // The sine changes slowly (a period of about 251 steps, 2π·40), so neighbouring values often
    // repeat, while rng() % 4 adds 0 to 3 of noise.
    const int value = static_cast<int>(1000.0 * std::sin(static_cast<double>(i) / 40.0)) + static_cast<int>(rng() % 4);
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
  }
  // Each step adds two bytes, so an odd size ends one byte over and resize trims it.
  out.resize(size);
  return out;
}

// Decodes with the decoder's own calls, sinking `chunk` bytes at a time and polling into
// `poll_size` bytes of output.
Bytes decode_in_chunks(const Bytes& compressed, size_t chunk, size_t poll_size) {
  HeatshrinkDecoder decoder;
  Bytes out;
  // Its size sets how much one poll may return, from a single byte up.
  Bytes buffer(poll_size);
  auto drain = [&] {
    for (;;) {
      size_t produced = 0;
      const auto res = decoder.poll(buffer.data(), buffer.size(), &produced);
      out.insert(out.end(), buffer.begin(), buffer.begin() + produced);
      if (res == HSD_poll_res::Empty) return;
      EXPECT_EQ(res, HSD_poll_res::More);
    }
  };
  size_t offset = 0;
  while (offset < compressed.size()) {
    const size_t size = std::min(chunk, compressed.size() - offset);
    size_t consumed = 0;
    // Full is allowed here: it consumes 0, so offset stays put and the drain below frees room
    // before the same bytes are offered again.
    EXPECT_NE(decoder.sink(compressed.data() + offset, size, &consumed), HSD_sink_res::ErrorNull);
    offset += consumed;
    drain();
  }
  while (decoder.finish() == HSD_finish_res::More) drain();
  return out;
}

TEST(HeatshrinkVectors, HandCheckedBitstreams) {
  if (heatshrink::kLookaheadBits != 4) GTEST_SKIP() << "vectors are for look-ahead 4";
  struct Case {
    const char* name;
    Bytes compressed;
    Bytes expected;
  };
  const Case cases[] = {
      // 1 01100001 ('a'), 0 0000000000 (distance 1) 1000 (count 9), padding.
      {"run of ten 'a'", {0xB0, 0x80, 0x08}, Bytes(10, 'a')},
      // 1 01100001, 1 01100010 ('b'), 0 0000000001 (distance 2) 0011 (count 4), padding.
      {"overlapping copy of 'ab'", {0xB0, 0xD8, 0x80, 0x09, 0x80}, {'a', 'b', 'a', 'b', 'a', 'b'}},
      // A reference before the first byte reads the zero-filled window.
      {"reference into the empty window", {0x00, 0x02}, Bytes(2, 0x00)},
      {"empty input", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decompress_buffer(c.compressed);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, c.expected);
  }
}

TEST(HeatshrinkRoundTrip, EncoderOutputDecodesBackExactly) {
  Bytes text;
  // 2100 bytes made of a 7-byte pattern whose digit cycles every 70 bytes.
  for (int i = 0; i < 300; ++i)
    text.insert(text.end(), {'s', 'a', 'm', 'p', 'l', 'e', static_cast<uint8_t>('0' + i % 10)});
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {
      {"random data", random_bytes(5000, 1)}, {"runs", Bytes(3000, 0x7F)}, {"longer than the window", text},
      {"sample-like wave", wave(20000)},      {"single byte", {0x42}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes compressed = encoder::encode(c.data);
    const auto decoded = decompress_buffer(compressed);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, c.data);
  }
}

TEST(HeatshrinkRoundTrip, LongestDistanceAndCount) {
  // A block of noise as long as the window, then a copy of its start taken from the farthest
  // distance with the longest count, several times over.
  const Bytes head = random_bytes(encoder::kMaxDistance, 3);
  encoder::BitstreamWriter writer;
  // Written as literals, so the only back-references in the stream are the ones written below.
  for (uint8_t b : head) writer.literal(b);
  Bytes expected = head;
  for (int i = 0; i < 3; ++i) {
    writer.backref(encoder::kMaxDistance, encoder::kMaxCount);
    for (size_t k = 0; k < encoder::kMaxCount; ++k)
      expected.push_back(expected[expected.size() - encoder::kMaxDistance]);
  }
  const auto decoded = decompress_buffer(writer.finish());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, expected);
}

TEST(HeatshrinkRoundTrip, InputFedInChunksOfEverySize) {
  const Bytes data = wave(6000);
  const Bytes compressed = encoder::encode(data);
  // Chunk sizes from 1 to 4096 split the bitstream at varied points, and poll sizes from 1 to 1024
  // split the output likewise.
  for (size_t chunk : {1, 2, 3, 7, 31, 32, 33, 100, 4096}) {
    for (size_t poll_size : {1, 5, 1024}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk) + ", poll " + std::to_string(poll_size));
      EXPECT_EQ(decode_in_chunks(compressed, chunk, poll_size), data);
    }
  }
}

TEST(HeatshrinkDecoder, SinkTakesAtMostItsInputBuffer) {
  HeatshrinkDecoder decoder;
  const Bytes input(100, 0xFF);
  size_t consumed = 0;
  EXPECT_EQ(decoder.sink(input.data(), input.size(), &consumed), HSD_sink_res::Ok);
  // Only kInputBufferSize of the 100 bytes are taken. With nothing polled, the next sink finds the
  // buffer full and takes 0.
  EXPECT_EQ(consumed, heatshrink::kInputBufferSize);
  EXPECT_EQ(decoder.sink(input.data(), input.size(), &consumed), HSD_sink_res::Full);
  EXPECT_EQ(consumed, 0u);
  // finish reports More because sunk input is still undecoded.
  EXPECT_EQ(decoder.finish(), HSD_finish_res::More);
  EXPECT_EQ(decoder.sink(nullptr, 1, &consumed), HSD_sink_res::ErrorNull);
}

TEST(Decompress, OutputIsCapped) {
  // 64 KiB of zeros compress to a few hundred bytes; a 1000-byte cap refuses them.
  const Bytes compressed = encoder::encode(Bytes(65536, 0));
  EXPECT_FALSE(decompress_buffer(compressed, 1000));
  const auto whole = decompress_buffer(compressed, 65536);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 65536u);
}

TEST(Decompress, OneSinkDecodingToMoreThanOnePollBuffer) {
  if (heatshrink::kLookaheadBits != 4) GTEST_SKIP() << "counts are for look-ahead 4";
  encoder::BitstreamWriter writer;
  writer.literal('x');
  // Each back-reference copies 16 bytes from distance 1, repeating 'x', so the output is 1 + 100 ×
  // 16 = 1601 bytes. At 1 + 10 + 4 = 15 bits per reference, the input is about 1509 bits.
  for (int i = 0; i < 100; ++i) writer.backref(1, 16);  // 1601 bytes from about 190 input bytes
  const auto decoded = decompress_buffer(writer.finish());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, Bytes(1601, 'x'));
}

}  // namespace
}  // namespace tyvo::decompress
