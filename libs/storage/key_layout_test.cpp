/*
 * Checks the LevelDB key helpers on chosen edge values: byte carries in sequence encoding,
 * splitting at the first comma, and the last-record bound.
 */
#include "libs/storage/key_layout.h"

#include <gtest/gtest.h>

namespace tyvo::storage::layout {
namespace {

TEST(KeyLayoutTest, SequencesAreBigEndianAndSortInNumberOrder) {
  EXPECT_EQ(EncodeSequence(1), std::string("\0\0\0\0\0\0\0\x01", 8));
  EXPECT_EQ(EncodeSequence(0x0102030405060708), "\x01\x02\x03\x04\x05\x06\x07\x08");
  for (std::uint64_t n : {0ull, 1ull, 254ull, 255ull, 256ull, 65535ull, 65536ull, ~0ull}) {
    EXPECT_EQ(DecodeSequence(EncodeSequence(n)), n);
    // ~0 has no successor here: n + 1 would wrap to 0, which sorts first.
    if (n != ~0ull) {
      EXPECT_LT(EncodeSequence(n), EncodeSequence(n + 1)) << n;
    }
  }
  EXPECT_EQ(DecodeSequence("short"), std::nullopt);
  EXPECT_EQ(DecodeSequence("nine bytes"), std::nullopt);
}

TEST(KeyLayoutTest, KeysJoinBucketAndKeyWithAComma) {
  EXPECT_EQ(RecordKey("nodeState", "AA:BB"), "nodeState,AA:BB");
  EXPECT_EQ(IndexKey("queue"), "BucketsIndex,queue");
  // Only the first comma splits, so keys may hold commas. A bucket that is merely a prefix of the
  // stored name does not match, and a stored key with no comma matches no bucket.
  EXPECT_EQ(KeyInBucket("a,k,x", "a"), "k,x");
  EXPECT_EQ(KeyInBucket("a,", "a"), "");
  EXPECT_EQ(KeyInBucket("ab,k", "a"), std::nullopt);
  EXPECT_EQ(KeyInBucket("a+b,k", "a"), std::nullopt);
  EXPECT_EQ(KeyInBucket("a", "a"), std::nullopt);
}

TEST(KeyLayoutTest, KeysAtOrPastTheLastRecordBoundAreRefused) {
  struct Case {
    std::string key;
    bool refused;
  } cases[] = {
      {"", false},
      {"plain", false},
      {std::string(7, '\xff'), false},
      {std::string(7, '\xff') + "\xfe", false},
      {std::string(8, '\xff'), true},
      {std::string(8, '\xff') + "tail", true},
  };
  // Seven 0xFF bytes, even when followed by 0xFE, sort below the bound; only keys that begin with
  // all eight are refused.
  for (const Case& c : cases) EXPECT_EQ(IsRefusedKey(c.key), c.refused) << ::testing::PrintToString(c.key);
}

}  // namespace
}  // namespace tyvo::storage::layout
