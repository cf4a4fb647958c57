/*
 * Tests the frame codec and message parsing against hand-checked byte strings: encoding in the
 * node's checksum order, frame finding through noise, cuts, merges and damaged frames, resuming a
 * FrameScanner over pieces of one stream, and building, parsing and round-tripping Qomb messages.
 */
#include "libtyvo/src/packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libtyvo/src/testing/command_driver.h"

namespace tyvo::packet {
namespace {

using bytes::Bytes;

// Reads two hex digits every three characters, so "55 AA" gives 0x55 0xAA; the i + 1 < size test
// ignores a trailing single character.
Bytes hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 3)
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A GETRESP frame from the endpoint: pid 1, status 0, data 10 0E 00 00 (uptime 3600).
const Bytes kUptimeReply = hex("55 AA 01 00 12 00 01 F0 03 00 05 F0 00 00 03 F0 04 00 04 F0 10 0E 00 00 05 04");

TEST(PacketEncode, FramesAsTheNodeSendsThem) {
  struct Case {
    const char* name;
    uint16_t pid;
    Qomb message;
    const char* expected;
  };
  // The trap answer sums 85 + 170 + 4 + 1 + 240 + 5 = 505 = 0x01F9, written F9 01; the GET sums to
  // 0x02F2, written F2 02, and its attribute 05 01 is title 1, index 5.
  const Case cases[] = {
      {"trap answer, pid 0", 0, Qomb::trap_repress(), "55 AA 00 00 04 00 01 F0 05 00 F9 01"},
      {"GET uptime, pid 1", 1, Qomb::request(QOMB_OPCODE_GET, attr(CORV_ATTR_EP_UPTIME)),
       "55 AA 01 00 08 00 01 F0 01 00 02 F0 05 01 F2 02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Packet frame = Packet::from_pid_and_bytes(c.pid, c.message.get_payload());
    EXPECT_EQ(frame.crc, 0);
    EXPECT_EQ(frame.size(), frame.payload.size() + 8);
    EXPECT_EQ(frame.to_bytes(), hex(c.expected));
  }
}

TEST(PacketEncode, RefusesPayloadsLongerThanTheLengthField) {
  // 65535 is the largest length the two-byte field holds; with 8 bytes of framing that makes
  // 65543.
  EXPECT_THROW(Packet::from_pid_and_bytes(1, Bytes(65536)), std::length_error);
  EXPECT_EQ(Packet::from_pid_and_bytes(1, Bytes(65535)).size(), 65543u);
}

TEST(PacketDecode, FindsFramesInNoisySplitAndMergedStreams) {
  // The reply's checksum bytes swapped: read high byte first they give 0x0405, not the sum 0x0504,
  // so all 26 bytes are skipped.
  const Bytes bad_checksum = hex("55 AA 01 00 12 00 01 F0 03 00 05 F0 00 00 03 F0 04 00 04 F0 10 0E 00 00 04 05");
  const Bytes empty_payload = cmd_test::endpoint_frame(7, {});
  struct Case {
    const char* name;
    Bytes buffer;
    size_t skip;
    std::optional<uint16_t> pid;
  };
  // Noise goes a byte at a time: 00 FF 55 00 AA 12 drops 00 and FF, then 55 together with the 00
  // that fails the second preamble byte, then AA and 12, six in all; a stray 55 pairs with the
  // frame's own 55, so both go and the rest of the reply follows, 27 in all.
  const Case cases[] = {
      {"empty buffer", {}, 0, std::nullopt},
      {"one reply", kUptimeReply, 0, 1},
      {"checksum bytes in the node's order", bad_checksum, 26, std::nullopt},
      {"garbage ahead", concat({hex("01 02 03"), kUptimeReply}), 3, 1},
      {"only the first ten bytes", Bytes(kUptimeReply.begin(), kUptimeReply.begin() + 10), 0, std::nullopt},
      {"bad frame then good frame", concat({bad_checksum, kUptimeReply}), 26, 1},
      {"stray 0x55 ahead loses the frame", concat({hex("55"), kUptimeReply}), 27, std::nullopt},
      {"zero-length payload", empty_payload, 0, 7},
      {"noise only", hex("00 FF 55 00 AA 12"), 6, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FrameSearch found = Packet::from_bytes(c.buffer);
    EXPECT_EQ(found.skip, c.skip);
    ASSERT_EQ(found.packet.has_value(), c.pid.has_value());
    if (c.pid) {
      EXPECT_EQ(found.packet->pid, *c.pid);
    }
  }
}

TEST(PacketDecode, DecodesTheReplyFields) {
  const FrameSearch found = Packet::from_bytes(kUptimeReply);
  ASSERT_TRUE(found.packet);
  // 0x0504 is the sum of the 24 bytes before the checksum, read high byte first.
  EXPECT_EQ(found.packet->crc, 0x0504);
  EXPECT_EQ(found.packet->size(), kUptimeReply.size());
  const Qomb message = Qomb::from(found.packet->payload);
  EXPECT_EQ(message.opcode.val, QOMB_OPCODE_GETRESP);
  EXPECT_EQ(message.status_value(), QOMB_STATUS_OK);
  EXPECT_EQ(message.data_length.val, 4);
  EXPECT_EQ(message.get_data(), hex("10 0E 00 00"));
}

TEST(PacketDecode, ValidFrameAfterABadOneKeepsOnlyItsOwnPayload) {
  const Bytes bad = cmd_test::endpoint_frame(3, hex("01 F0 03 00"));
  Bytes corrupted = bad;
  corrupted.back() ^= 0x01;
  const Bytes good = cmd_test::endpoint_frame(4, hex("01 F0 04 00"));
  // The flipped checksum byte sinks only the first frame, and the payload must come from the good
  // frame's own offset, not from the buffer's start.
  const FrameSearch found = Packet::from_bytes(concat({corrupted, good}));
  EXPECT_EQ(found.skip, corrupted.size());
  ASSERT_TRUE(found.packet);
  EXPECT_EQ(found.packet->payload, hex("01 F0 04 00"));
}

TEST(PacketDecode, DamagedLengthSwallowsTheFollowingBytes) {
  // A length of 30 makes the decoder wait for 30 payload bytes and the checksum; the real
  // frame that follows is taken in and lost with the candidate.
  Bytes damaged = hex("55 AA 09 00 1E 00");
  const Bytes frame_after = cmd_test::endpoint_frame(5, hex("01 F0 03 00"));
  Bytes buffer = concat({damaged, frame_after});
  // Six header bytes are taken and 30 payload bytes awaited, so nothing is skipped yet.
  EXPECT_EQ(Packet::from_bytes(buffer).skip, 0u);  // still waiting
  // Padding to 6 + 30 + 2 bytes completes the candidate; its checksum bytes are zero and do not
  // match the nonzero sum, so all 38 bytes are skipped.
  buffer.resize(damaged.size() + 32, 0x00);
  const FrameSearch found = Packet::from_bytes(buffer);
  EXPECT_EQ(found.skip, buffer.size());
  EXPECT_FALSE(found.packet);
}

TEST(PacketDecode, EveryStreamCutIsReassembled) {
  // The same reply split at every position: the first part yields nothing, the whole yields it.
  for (size_t cut = 1; cut < kUptimeReply.size(); ++cut) {
    SCOPED_TRACE(cut);
    // Every prefix is a candidate still being read, so nothing is skipped.
    const FrameSearch partial = Packet::from_bytes(std::span(kUptimeReply).first(cut));
    EXPECT_EQ(partial.skip, 0u);
    EXPECT_FALSE(partial.packet);
  }
}

TEST(FrameScanner, PiecesGiveTheFramesOfTheWholeStream) {
  // Noise, a frame with a bad checksum, a long frame, a stray preamble byte, a short frame.
  Bytes bad = cmd_test::endpoint_frame(3, hex("01 F0 03 00"));
  bad.back() ^= 0x01;
  // The 0x55 ending the noise fails against the bad frame's own 55, so that frame is lost through
  // its start as well as its checksum; only frames 4 and 6 are found.
  const Bytes stream = concat({hex("00 AA 55"), bad, cmd_test::endpoint_frame(4, Bytes(3000, 0x5A)), hex("55"),
                               kUptimeReply, cmd_test::endpoint_frame(6, hex("01 F0 04 00"))});
  std::vector<Packet> whole;
  for (size_t offset = 0;;) {
    const FrameSearch found = Packet::from_bytes(std::span(stream).subspan(offset));
    if (!found.packet) break;
    offset += found.skip + found.packet->size();
    whole.push_back(*found.packet);
  }
  ASSERT_EQ(whole.size(), 2u);  // the stray 0x55 costs the uptime reply

  // Piece sizes from 1 to 512 stop the scanner at many points, including many times inside the
  // 3000-byte payload.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, size_t{20}, size_t{512}}) {
    SCOPED_TRACE(piece);
    FrameScanner scanner;
    Bytes buffer;
    std::vector<Packet> pieced;
    for (size_t at = 0; at < stream.size(); at += piece) {
      const auto part = std::span(stream).subspan(at, std::min(piece, stream.size() - at));
      buffer.insert(buffer.end(), part.begin(), part.end());
      size_t offset = 0;
      for (;;) {
        // Each call gets the buffer from the candidate's start, as the scanner requires: skipped
        // bytes and found frames are added to offset and erased after the piece.
        const FrameSearch found = scanner.scan(std::span(buffer).subspan(offset));
        offset += found.skip;
        if (!found.packet) break;
        offset += found.packet->size();
        pieced.push_back(*found.packet);
      }
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    ASSERT_EQ(pieced.size(), whole.size());
    for (size_t n = 0; n < whole.size(); ++n) {
      EXPECT_EQ(pieced[n].pid, whole[n].pid);
      EXPECT_EQ(pieced[n].payload, whole[n].payload);
    }
  }
}

TEST(QombSerialize, WritesOpcodeAttributeLengthParametersAndData) {
  // SET of title 5, index 1 (01 05) with two data bytes: the length pair 03 F0 02 00, then the
  // data word 04 F0 and the bytes.
  Qomb disconnect = Qomb::request(QOMB_OPCODE_SET, attr(CORV_ATTR_CONNECTION_DISCONNECT));
  disconnect.set_data(hex("58 02"));
  EXPECT_EQ(disconnect.get_payload(), hex("01 F0 02 00 02 F0 01 05 03 F0 02 00 04 F0 58 02"));

  Qomb both = Qomb::request(QOMB_OPCODE_GET, attr(CORV_ATTR_EP_SNSR_TYPE));
  // Index 13 under title 1 gives 0D 01; parameters follow the attribute as 00 F1 07 00 and 01 F1
  // 09 00.
  both.set_param(0, 7);
  both.set_param(1, 9);
  EXPECT_EQ(both.get_payload(), hex("01 F0 01 00 02 F0 0D 01 00 F1 07 00 01 F1 09 00"));

  Qomb gap = Qomb::request(QOMB_OPCODE_GET, attr(CORV_ATTR_EP_SNSR_TYPE));
  // Setting only parameter 1 still writes parameter 0, as a zero pair.
  gap.set_param(1, 9);
  EXPECT_EQ(gap.num_of_params, 2);
  EXPECT_EQ(gap.get_payload(), hex("01 F0 01 00 02 F0 0D 01 00 00 00 00 01 F1 09 00"));
}

TEST(QombParse, StopsAtTheFirstWordItCannotTake) {
  struct Case {
    const char* name;
    const char* payload;
    uint16_t opcode;
    Bytes data;
    std::optional<uint16_t> param0;
  };
  // Fields may come in any order, but data needs its length first; a stop keeps what was read
  // before it, which is why opcode 3 survives every case.
  const Case cases[] = {
      {"second opcode stops, first kept", "01 F0 03 00 01 F0 04 00 00 F1 05 00", 3, {}, std::nullopt},
      {"data before its length stops", "01 F0 03 00 04 F0 AA 00 F1 05 00", 3, {}, std::nullopt},
      {"empty data, then parsing goes on", "01 F0 03 00 03 F0 00 00 04 F0 00 F1 05 00", 3, {}, 5},
      {"unknown control word stops", "01 F0 03 00 99 99 00 F1 05 00", 3, {}, std::nullopt},
      {"fields in any order", "00 F1 05 00 03 F0 01 00 01 F0 03 00 04 F0 AB", 3, {0xAB}, 5},
      {"cut inside a control word", "01 F0 03 00 00", 3, {}, std::nullopt},
      {"cut inside a value word", "01 F0 03 00 00 F1 05", 3, {}, std::nullopt},
      {"data shorter than its length", "01 F0 03 00 03 F0 04 00 04 F0 AA BB", 3, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Qomb message = Qomb::from(hex(c.payload));
    EXPECT_EQ(message.opcode.val, c.opcode);
    EXPECT_EQ(message.get_data(), c.data);
    EXPECT_EQ(message.get_param(0), c.param0);
    // Parsing leaves num_of_params at 0 even when a parameter is read.
    EXPECT_EQ(message.num_of_params, 0);
  }
}

TEST(QombParse, AbsentFieldsReadAsNothing) {
  // 1F F1 is control word 0xF11F, parameter 31.
  const Qomb message = Qomb::from(hex("01 F0 04 00 1F F1 02 00"));
  EXPECT_TRUE(message.is_trap());
  EXPECT_EQ(message.status_value(), 0);
  EXPECT_EQ(message.get_param(31), 2);
  EXPECT_EQ(message.get_param(30), std::nullopt);
  // Index 32 is past the 32 parameters and reads as nothing rather than throwing.
  EXPECT_EQ(message.get_param(32), std::nullopt);
}

TEST(QombRoundTrip, RequestsParseBackToTheirFields) {
  Qomb request = Qomb::request(QOMB_OPCODE_SET, attr(CORV_ATTR_DFU_DATA));
  request.set_param(0, 3);
  request.set_data(Bytes(512, 0x5A));
  const Qomb parsed = Qomb::from(request.get_payload());
  EXPECT_EQ(parsed.opcode.val, QOMB_OPCODE_SET);
  // Title 4, index 1 of the DFU attributes.
  EXPECT_EQ(parsed.attribute.val, 0x0401);
  EXPECT_EQ(parsed.get_param(0), 3);
  EXPECT_EQ(parsed.get_data(), Bytes(512, 0x5A));
}

}  // namespace
}  // namespace tyvo::packet
