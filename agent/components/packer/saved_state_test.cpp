/*
 * Round-trips stored samples and the saved index through their encoders and decoders, checks that
 * damaged or foreign bytes are refused by both decoders, and pins the zero-padded sample key
 * format that makes keys sort by sequence. Samples come from the shared test node, so each wrapper
 * carries a live endpoint, its info and a collection time.
 */
#include "agent/components/packer/saved_state.h"

#include <gtest/gtest.h>

#include "agent/components/packer/testing/packer_harness.h"

namespace tyvo::packer {
namespace {

TEST(SavedState, SampleComesBackAsStored) {
  testing::TestNode node(1);
  auto with_info = node.Wrapper(0, 1, 1700000000, 3000);
  // The second case strips what is optional: no endpoint info, a default collection time, nonzero
  // metadata and no data bytes, so absence and emptiness must survive encoding.
  auto bare = node.Wrapper(0, 0, -5);
  bare->EndpointInfo = nullptr;
  bare->CollectionTime = timestamp::Timestamp();
  // The sample is shared as const, so it is cast to be edited in place before it is encoded.
  auto& odd = const_cast<acquisition::Sample&>(*bare->Sample);
  odd.Metadata = {1, 0x102, 3};
  odd.Temperature = 23.4f;
  odd.Data.clear();

  for (const auto& w : {with_info, bare}) {
    Result<SampleRecord> back = DecodeSample(EncodeSample(*w));
    ASSERT_TRUE(back.ok()) << back.error().message();
    EXPECT_EQ(back->sample, *w->Sample);
    EXPECT_EQ(back->endpoint_id, w->EndpointId);
    EXPECT_EQ(back->info.has_value(), w->EndpointInfo != nullptr);
    if (back->info) {
      EXPECT_EQ(*back->info, *w->EndpointInfo);
    }
    EXPECT_EQ(back->collection_time, w->CollectionTime);
  }
}

TEST(SavedState, IndexComesBackAsSaved) {
  const TimePoint t(std::chrono::seconds(1700000000));
  SavedIndex index;
  index.groups = {{t + Duration(1), {{"AA:00:00:00:00:01", t}}}, {t, {{"AA:00:00:00:00:02", t - Duration(7)}}}};
  index.buckets = {{{"AA:00:00:00:00:01", t},
                    std::chrono::hours(2),
                    t + std::chrono::hours(2),
                    {{{0, 1}, SampleKey(3)}, {{1, 2}, SampleKey(12)}}}};
  index.released = {SampleKey(1)};
  Result<SavedIndex> back = DecodeIndex(EncodeIndex(index));
  ASSERT_TRUE(back.ok()) << back.error().message();
  // Equal re-encoding covers the whole index; the lines after it spot-check fields that differ
  // between entries.
  EXPECT_EQ(EncodeIndex(*back), EncodeIndex(index));
  ASSERT_EQ(back->groups.size(), 2u);
  EXPECT_EQ(back->groups[1].keys[0].Timestamp, t - Duration(7));
  EXPECT_EQ(back->buckets[0].samples.at(SensorKey{1, 2}), SampleKey(12));
}

TEST(SavedState, DamagedBytesAreErrors) {
  testing::TestNode node(1);
  const std::string sample = EncodeSample(*node.Wrapper(0, 0, 1700000000));
  const std::string index = EncodeIndex(SavedIndex{});
  for (const std::string& bytes :
       {std::string(), std::string("state"), sample.substr(0, sample.size() / 2), std::string("\xa1\x63key\x01", 6),
        // an array that claims more entries than memory can hold
        std::string("\x9b\x8f\xdf\x6f\x69\x6e\x74\x17\x97", 9)}) {
    EXPECT_FALSE(DecodeSample(bytes).ok());
    EXPECT_FALSE(DecodeIndex(bytes).ok());
  }
  // Each decoder also refuses the other's encoding, so a sample found under the state key, or an
  // index under a sample key, is an error.
  EXPECT_FALSE(DecodeIndex(sample).ok());
  EXPECT_FALSE(DecodeSample(index).ok());
}

TEST(SavedState, SampleKeysSortInArrivalOrder) {
  EXPECT_EQ(SampleKey(42), "sample.00000000000000000042");
  // Without zero padding "sample.9" would sort after "sample.10".
  EXPECT_LT(SampleKey(9), SampleKey(10));
  EXPECT_EQ(SampleSequence(SampleKey(18446744073709551615u)), 18446744073709551615u);
  // Keys of other lengths, the bare prefix and a key with a non-digit are not sample keys.
  for (const char* other : {"state", "state.unreadable", "sample.", "sample.12", "sample.0000000000000000004x"}) {
    EXPECT_EQ(SampleSequence(other), std::nullopt) << other;
  }
}

}  // namespace
}  // namespace tyvo::packer
