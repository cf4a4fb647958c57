/*
 * Checks CmdDfu's request sequence for several image sizes, that only the DONE reply decides the
 * result, and where transfer_fits draws its limits.
 */
#include "libtyvo/src/cmd_dfu.h"

#include <gtest/gtest.h>

#include "libtyvo/src/testing/command_driver.h"

namespace tyvo::cmd_dfu {
namespace {

using cmd_test::Bytes;

TEST(CmdDfu, SendsStartDataPacketsAndDone) {
  struct Case {
    size_t image_size;
    uint16_t p0;
    std::vector<size_t> packet_sizes;
  };
  // P0 of START is the packet count's low byte: 300 packets is 0x12C, so 44. An empty image sends
  // no DATA packets, only START and DONE.
  const Case cases[] = {
      {1000, 2, {512, 488}},
      {1024, 2, {512, 512}},
      {100, 1, {100}},
      {0, 0, {}},
      {300 * 512, 44, std::vector<size_t>(300, 512)},
  };
  const Bytes digest(32, 0xD1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image_size);
    Bytes image(c.image_size);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    cmd_test::CommandDriver<bool> driver(
        [&](auto tx) { return std::make_unique<CmdDfu>(std::move(tx), image, digest); });
    // A failing DATA reply does not stop the transfer.
    for (size_t i = 0; i <= c.packet_sizes.size(); ++i) driver.reply(cmd_test::failing(i == 1 ? 17 : 0));
    // After the START and every DATA reply, this one answers DONE and sets the result.
    driver.reply(cmd_test::ok());
    EXPECT_FALSE(driver.active());
    EXPECT_TRUE(driver.value());

    const auto& requests = driver.requests();
    // One START, one DATA per packet and one DONE; nothing more is asked after DONE.
    ASSERT_EQ(requests.size(), c.packet_sizes.size() + 2);
    EXPECT_EQ(cmd_test::attribute_of(requests[0]), 0x0400);
    EXPECT_EQ(requests[0].get_param(0), c.p0);
    // The length is split across P1 and P2: 153600 bytes (300 packets) give P1 = 2 and P2 =
    // 0x5800.
    EXPECT_EQ(requests[0].get_param(1), c.image_size >> 16);
    EXPECT_EQ(requests[0].get_param(2), c.image_size & 0xFFFF);
    EXPECT_EQ(requests[0].get_data(), digest);
    Bytes reassembled;
    for (size_t i = 0; i < c.packet_sizes.size(); ++i) {
      const auto& data_request = requests[i + 1];
      EXPECT_EQ(cmd_test::attribute_of(data_request), 0x0401);
      // DATA packets are numbered from 0 in P0, and their data joined in order must give back the
      // image.
      EXPECT_EQ(data_request.get_param(0), i);
      EXPECT_EQ(data_request.get_data().size(), c.packet_sizes[i]);
      reassembled.insert(reassembled.end(), data_request.data.begin(), data_request.data.end());
    }
    EXPECT_EQ(reassembled, image);
    EXPECT_EQ(cmd_test::attribute_of(requests.back()), 0x0402);
    EXPECT_EQ(requests.back().num_of_params, 0);
  }
}

TEST(CmdDfu, FailingDoneGivesFalse) {
  cmd_test::CommandDriver<bool> driver(
      [](auto tx) { return std::make_unique<CmdDfu>(std::move(tx), Bytes(10), Bytes{}); });
  // With an empty digest START carries no data; the 10-byte image is one DATA packet, so the third
  // reply answers DONE.
  EXPECT_TRUE(driver.last_request().get_data().empty());
  driver.reply(cmd_test::ok());
  driver.reply(cmd_test::ok());
  driver.reply(cmd_test::failing(17));
  EXPECT_FALSE(driver.value());
}

TEST(CmdDfu, TransfersThatCannotBeDescribedAreRefused) {
  // Exactly 65536 packets of 512 bytes still fit; one byte more needs a packet index past 16 bits.
  EXPECT_TRUE(transfer_fits(Bytes(65536 * kPacketSize), Bytes(32)));
  EXPECT_FALSE(transfer_fits(Bytes(65536 * kPacketSize + 1), Bytes(32)));
  EXPECT_FALSE(transfer_fits(Bytes(10), Bytes(65536)));
}

}  // namespace
}  // namespace tyvo::cmd_dfu
