/*
 * Drives an `EndpointSim` directly, with no link: helpers build node frames the way the node
 * writes them, feed them in through `on_write`, then drain the outbox and pick out the endpoint's
 * valid frames. The tests check the connect trap and a pid-matched answer, the recorded node
 * violations, a stream with a repeated and a skipped chunk, a firmware update whose digest check
 * fails, and a reboot that answers before it drops the link.
 */
#include "testing/endpoint_sim/endpoint_sim.h"

#include <gtest/gtest.h>

namespace tyvo::testing::sim {
namespace {

using namespace std::chrono_literals;

// Node-side framing: magic 0x55 0xAA, then pid and payload length little-endian, then the 16-bit
// sum of every byte before it, low byte first, which is the order `FrameAssembler::feed` checks.
Bytes node_frame(uint16_t pid, const Message& message) {
  const Bytes payload = encode_message(message);
  Bytes out;
  const unsigned length = static_cast<unsigned>(payload.size());
  for (unsigned value : {0x55u, 0xAAu, pid & 0xFFu, unsigned{pid} >> 8u, length & 0xFFu, length >> 8u}) {
    out.push_back(static_cast<uint8_t>(value));
  }
  for (uint8_t b : payload) out.push_back(b);
  unsigned sum = 0;
  for (uint8_t b : out) sum += b;
  out.push_back(static_cast<uint8_t>(sum));
  out.push_back(static_cast<uint8_t>(sum >> 8));
  return out;
}

Message get(uint16_t attribute, std::map<unsigned, uint16_t> params = {}) {
  Message m;
  m.opcode = op::kGet;
  m.attribute = attribute;
  m.params = std::move(params);
  return m;
}

Message set(uint16_t attribute, std::map<unsigned, uint16_t> params = {}, std::optional<Bytes> data = std::nullopt) {
  Message m = get(attribute, std::move(params));
  m.opcode = op::kSet;
  m.data = std::move(data);
  return m;
}

// Writes a frame in pieces of `piece` bytes.
void write(EndpointSim& sim, const Bytes& frame, size_t piece = 20) {
  for (size_t at = 0; at < frame.size(); at += piece) {
    sim.on_write(std::span(frame).subspan(at, std::min(piece, frame.size() - at)));
  }
}

struct Received {
  std::vector<Bytes> notifications;
  std::vector<std::pair<uint16_t, Message>> frames;  // valid frames only
  bool dropped = false;
};

// Takes everything in the outbox and finds the endpoint's frames in it.
Received drain(EndpointSim& sim) {
  Received r;
  Bytes stream;
  // A zero timeout takes only what is already queued, so the loop ends at the first empty take;
  // notifications are joined into one stream because merged mode may split a frame across them.
  while (auto output = sim.take_output(0ms)) {
    if (output->kind == Output::DropLink) {
      r.dropped = true;
      continue;
    }
    r.notifications.push_back(output->bytes);
    stream.insert(stream.end(), output->bytes.begin(), output->bytes.end());
  }
  size_t at = 0;
  // Eight bytes is the smallest frame (six header bytes and the checksum); a wrong magic or sum
  // slides on by one byte, which skips noise and broken-checksum decoys, and unlike the node's
  // frames the endpoint's sum comes high byte first.
  while (at + 8 <= stream.size()) {
    if (stream[at] != 0x55 || stream[at + 1] != 0xAA) {
      ++at;
      continue;
    }
    const size_t length = stream[at + 4] | stream[at + 5] << 8;
    if (at + 8 + length > stream.size()) break;
    unsigned sum = 0;
    for (size_t i = at; i < at + 6 + length; ++i) sum += stream[i];
    const unsigned carried = stream[at + 6 + length] << 8 | stream[at + 7 + length];
    if ((sum & 0xFFFF) != carried) {
      ++at;
      continue;
    }
    // A frame that passes its sum but fails to decode is still stepped over without being counted
    // in `frames`.
    auto message = decode_message(std::span(stream).subspan(at + 6, length));
    if (message) r.frames.emplace_back(static_cast<uint16_t>(stream[at + 2] | stream[at + 3] << 8), *message);
    at += 8 + length;
  }
  return r;
}

TEST(EndpointSim, SendsItsTrapAndAnswersRequestsUnderTheirPid) {
  EndpointSim sim;
  sim.on_connected();
  auto trap = drain(sim);
  ASSERT_EQ(trap.frames.size(), 1u);
  EXPECT_EQ(trap.frames[0].first, 0);
  EXPECT_EQ(trap.frames[0].second.opcode, op::kTrap);
  EXPECT_EQ(trap.frames[0].second.data, (Bytes{0x04, 0x00}));

  // Seven-byte pieces make the endpoint reassemble one frame across several writes.
  write(sim, node_frame(1, get(attr::kName)), 7);
  auto name = drain(sim);
  ASSERT_EQ(name.frames.size(), 1u);
  EXPECT_EQ(name.frames[0].first, 1);
  EXPECT_EQ(name.frames[0].second.data, (Bytes{'S', 'I', 'M', '-', 'E', 'P'}));
  for (const Bytes& n : name.notifications) EXPECT_LE(n.size(), kWriteLimit);
  EXPECT_TRUE(sim.violations().empty());
}

TEST(EndpointSim, RecordsWhatTheNodeDoesWrong) {
  EndpointSim sim;
  // With two params the payload is 16 bytes and the frame 24, sent as one 24-byte write over the
  // 20-byte limit; pid 5 then breaks the pid order and the two stray bytes lie outside any frame,
  // giving three violations.
  write(sim, node_frame(1, get(attr::kSampleInfo, {{0, 1}, {1, 2}})), 24);  // longer than the link carries
  write(sim, node_frame(5, get(attr::kUptime)));                            // pid out of order
  const Bytes garbage = {0x01, 0x02};
  sim.on_write(garbage);
  EXPECT_EQ(sim.violations().size(), 3u);
}

TEST(EndpointSim, StreamsWithRepeatedAndSkippedChunksOnRequest) {
  EndpointState state;
  state.stream_chunk_size = 50;
  StoredSample sample;
  sample.timestamp = 77;
  uint32_t seed = 9;
  // 400 pseudo-random bytes at 50 a chunk make eight chunks' worth of data, stored under key 1,
  // slot 2.
  for (int i = 0; i < 400; ++i) sample.data.push_back(static_cast<uint8_t>((seed = seed * 1103515245 + 12345) >> 16));
  state.samples[1][2] = sample;
  EndpointSim sim(state);

  Faults faults;
  faults.stream_repeat_index = 1;
  faults.stream_skip_index = 2;
  faults.notification_size = 244;
  faults.merged = true;
  sim.set_faults(faults);
  write(sim, node_frame(1, get(attr::kSampleGetStream, {{0, 1}, {1, 2}, {2, 0}, {3, 0}, {4, 0x100}, {5, 1}})));
  auto r = drain(sim);
  // Five frames are needed for `indices[3]`; frame 0 is the stream info, frames 1 and 2 both carry
  // chunk 1 because of the repeat, and the skipped chunk 2 leaves chunk 3 next.
  ASSERT_GE(r.frames.size(), 5u);
  std::vector<uint16_t> indices;
  for (const auto& [pid, m] : r.frames) {
    EXPECT_EQ(pid, 1);
    indices.push_back(static_cast<uint16_t>((*m.data)[0] | (*m.data)[1] << 8));
  }
  EXPECT_EQ(r.frames[0].second.status, status::kStreamInfo);
  EXPECT_EQ(r.frames[0].second.param(0), 1);
  EXPECT_EQ(indices[1], 1);
  EXPECT_EQ(indices[2], 1);
  EXPECT_EQ(indices[3], 3);
  EXPECT_EQ(r.frames.back().second.status, status::kStreamDataOkLast);
  EXPECT_LT(r.notifications.size(), r.frames.size());  // merged: several frames per notification
}

TEST(EndpointSim, FirmwareUpdateChecksItsDigest) {
  EndpointSim sim;
  const Bytes image(700, 0xA5);
  // A digest that is not the image's SHA-256.
  write(sim, node_frame(1, set(attr::kDfuStart, {{0, 2}, {1, 0}, {2, 700}}, Bytes(32, 0x00))));
  for (uint16_t k = 0; k < 2; ++k) {
    // Packet 0 is bytes 0 to 511 and packet 1 the remaining 188, under pids 2 and 3 after the
    // start's pid 1.
    const Bytes packet(image.begin() + k * 512, image.begin() + std::min<size_t>(700, (k + 1) * 512u));
    write(sim, node_frame(static_cast<uint16_t>(2 + k), set(attr::kDfuData, {{0, k}}, packet)));
  }
  write(sim, node_frame(4, set(attr::kDfuDone)));
  auto r = drain(sim);
  ASSERT_EQ(r.frames.size(), 4u);
  EXPECT_EQ(r.frames[1].second.status, status::kOk);
  EXPECT_EQ(r.frames[3].second.status, status::kInvalidData);
  EXPECT_EQ(sim.state().firmware_updates, 0);
}

TEST(EndpointSim, RebootAnswersThenDropsTheLink) {
  EndpointSim sim;
  write(sim, node_frame(1, set(attr::kReboot)));
  auto r = drain(sim);
  ASSERT_EQ(r.frames.size(), 1u);
  // The reply and the DropLink both reach the outbox, so one drain sees both.
  EXPECT_TRUE(r.dropped);
  write(sim, node_frame(2, get(attr::kName)));
  EXPECT_TRUE(drain(sim).frames.empty());  // nobody listens on a dropped link
}

}  // namespace
}  // namespace tyvo::testing::sim
