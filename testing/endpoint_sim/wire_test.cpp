/*
 * Checks the simulator's own codec against bytes written by hand. The tests cover an endpoint
 * frame with its checksum order, node frames cut into pieces among noise, and strict message
 * parsing that gives a reason for each rejection.
 */
#include "testing/endpoint_sim/wire.h"

#include <gtest/gtest.h>

namespace tyvo::testing::sim {
namespace {

TEST(SimWire, EndpointFrameCarriesItsChecksumHighByteFirst) {
  Message reply;
  reply.opcode = op::kGetResp;
  reply.status = 0;
  reply.data = Bytes{0x10, 0x0E, 0x00, 0x00};
  // Payload length 0x12 is 18 bytes: the opcode, status and data-length pairs of four bytes each,
  // then the data control word, then four data bytes. The bytes before the sum add up to 0x0504,
  // so the frame ends 05 04, high byte first.
  const Bytes expected = {0x55, 0xAA, 0x01, 0x00, 0x12, 0x00, 0x01, 0xF0, 0x03, 0x00, 0x05, 0xF0, 0x00,
                          0x00, 0x03, 0xF0, 0x04, 0x00, 0x04, 0xF0, 0x10, 0x0E, 0x00, 0x00, 0x05, 0x04};
  EXPECT_EQ(encode_frame(1, encode_message(reply)), expected);
}

TEST(SimWire, NodeFramesAreFoundInPiecesAndNoiseIsCounted) {
  const Bytes uptime = {0x55, 0xAA, 0x01, 0x00, 0x08, 0x00, 0x01, 0xF0, 0x01, 0x00, 0x02, 0xF0, 0x05, 0x01, 0xF2, 0x02};
  const Bytes trap_answer = {0x55, 0xAA, 0x00, 0x00, 0x04, 0x00, 0x01, 0xF0, 0x05, 0x00, 0xF9, 0x01};
  // Two noise bytes lead the stream. The second is a lone first sync byte, so the assembler must
  // drop it and find the real 55 AA after it.
  Bytes stream = {0x13, 0x55};
  stream.insert(stream.end(), uptime.begin(), uptime.end());
  stream.insert(stream.end(), trap_answer.begin(), trap_answer.end());

  FrameAssembler assembler;
  std::vector<NodeFrame> frames;
  // Seven-byte pieces split both frames, and their headers, across feed calls; the last piece is
  // shorter.
  for (size_t at = 0; at < stream.size(); at += 7) {
    auto found = assembler.feed(std::span(stream).subspan(at, std::min<size_t>(7, stream.size() - at)));
    frames.insert(frames.end(), found.begin(), found.end());
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(assembler.rejected_bytes(), 2u);
  EXPECT_EQ(frames[0].pid, 1);
  auto get = decode_message(frames[0].payload);
  ASSERT_TRUE(get);
  EXPECT_EQ(get->opcode, op::kGet);
  EXPECT_EQ(get->attribute, attr::kUptime);
  auto answer = decode_message(frames[1].payload);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->opcode, op::kTrapRepress);

  Bytes damaged = uptime;
  // Index 14 is the low byte of the node's sum (F2 02, low byte first), so the damaged frame no
  // longer checks.
  damaged[14] ^= 1;
  FrameAssembler strict;
  EXPECT_TRUE(strict.feed(damaged).empty());
  EXPECT_GT(strict.rejected_bytes(), 0u);
}

TEST(SimWire, MessagesParseStrictly) {
  auto set = decode_message(
      Bytes{0x01, 0xF0, 0x02, 0x00, 0x02, 0xF0, 0x01, 0x05, 0x03, 0xF0, 0x02, 0x00, 0x04, 0xF0, 0x58, 0x02});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->attribute, attr::kDisconnect);
  EXPECT_EQ(set->data, (Bytes{0x58, 0x02}));

  const Bytes bad[] = {
      {0x01, 0xF0, 0x01, 0x00, 0x01, 0xF0, 0x02, 0x00},  // opcode twice
      {0x01, 0xF0, 0x01, 0x00, 0x04, 0xF0, 0x00},        // data without length
      {0x01, 0xF0, 0x01, 0x00, 0x77, 0x77, 0x00, 0x00},  // unknown control word
      {0x01, 0xF0, 0x01},                                // ends inside a value
      {0x03, 0xF0, 0x05, 0x00, 0x04, 0xF0, 0x01},        // ends inside the data
  };
  for (const Bytes& payload : bad) {
    std::string why;
    EXPECT_FALSE(decode_message(payload, &why));
    EXPECT_FALSE(why.empty());
  }
}

}  // namespace
}  // namespace tyvo::testing::sim
