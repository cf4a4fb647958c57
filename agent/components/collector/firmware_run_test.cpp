// The firmware update run at the end of a consumption, on scripted endpoints.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/application/testing/component_services.h"
#include "agent/application/testing/log_capture.h"
#include "agent/components/collector/collector.h"
#include "agent/components/collector/firmware_run.h"
#include "agent/components/collector/testing/bus_recorder.h"
#include "agent/components/collector/testing/scripted_endpoint.h"
#include "agent/config/testing/store_fixture.h"
#include "agent/pubsub/messages.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::collector {
namespace {

namespace fs = std::filesystem;
namespace type = pubsub::message_type;
using testing::BusRecorder;
using testing::ScriptedDevice;
using testing::ScriptedEndpoint;

// Written to fw.bin in SetUp; the accepted-image test compares the bytes the endpoint received
// against it.
constexpr char kImage[] = "new endpoint firmware";
// SHA-256 of kImage is not needed by the scripted endpoint: it only checks what it is given.
constexpr char kDigest[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Each test gets its own temporary folder and bus. Start builds and starts the collector, and
// TearDown closes it only if one was started.
class FirmwareRunTest : public config::StoreFixture {
 protected:
  void SetUp() override { std::ofstream(dir_ / "fw.bin") << kImage; }
  void TearDown() override {
    if (collector_) collector_->Close();
  }

  // The default version 2.0.0 differs from the 1.2.3 the scripted endpoint runs, so the run goes
  // as far as the command.
  acquisition::UpdatePackage Package(std::string version = "2.0.0") const {
    return {"tyvo_ep2", std::move(version), (dir_ / "fw.bin").string(), (dir_ / "m.json").string(), kDigest};
  }

  // Loads a configuration that polls every 10 ms with the naive strategy and the given
  // dfu_timeout. It then serves one scripted device holding the endpoint through a three-function
  // inventory: node id, devices, and device by endpoint.
  void Start(const std::shared_ptr<ScriptedEndpoint>& ep, const std::string& dfu_timeout = "10m") {
    LoadFile(
        "[collector]\npolling_interval = \"10ms\"\nstrategy_name = \"naive\"\n"
        "[clients.ota]\ndfu_timeout = \"" +
        dfu_timeout + "\"\n");
    auto device = std::make_shared<ScriptedDevice>(0);
    device->Add(ep);
    Inventory inventory{[] { return std::string("node-1"); },
                        [device] { return std::vector<std::shared_ptr<acquisition::Device>>{device}; },
                        [device](const std::string&) -> Result<std::shared_ptr<acquisition::Device>> {
                          return std::shared_ptr<acquisition::Device>(device);
                        }};
    // Records endpoint-activity messages, which carry both the consumption finish and the firmware
    // update announcement.
    recorder_ = std::make_unique<BusRecorder>(bus_, std::vector<pubsub::Topic>{pubsub::TopicEndpointActivity}, nullptr);
    collector_ = std::make_unique<Collector>(
        inventory, CollectorOptions{{std::chrono::milliseconds(10), std::chrono::milliseconds(300)}, {}});
    collector_->InitConfiguration(root_);
    ASSERT_TRUE(collector_->Start(services_).ok());
  }
  // Makes the endpoint ready and waits for the consumption that follows. The endpoint's last
  // action may still be ending and skip that readiness, so it is given again until one is taken.
  void Consume(ScriptedEndpoint& ep, std::size_t finished) {
    // `finished` counts every consumption since Start, so the third consumption waits for a total
    // of 3 finish messages.
    auto done = [&] { return recorder_->Of<pubsub::Message>(type::kConsumeFinish).size() >= finished; };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // A false then a true give a fresh readiness; the forwarder drops the false one.
      ep.SetReady(false);
      ep.SetReady(true);
      // Waits up to 50 × 10 ms = 0.5 s before giving the readiness again, within the 10-second
      // deadline.
      for (int i = 0; i < 50 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(done());
  }
  std::vector<std::shared_ptr<const pubsub::EndpointUpdatedMessage>> Updates() {
    return recorder_->Of<pubsub::EndpointUpdatedMessage>(type::kEndpointUpdated);
  }

  tyvo::testing::TempFolder temp_{"firmware_run_test."};
  fs::path dir_ = temp_.path();
  std::shared_ptr<pubsub::Pubsub> bus_ = pubsub::New();
  application::testing::ComponentServices services_{root_, bus_};
  std::unique_ptr<BusRecorder> recorder_;
  std::unique_ptr<Collector> collector_;
  application::testing::LogCapture logs_;
};

TEST_F(FirmwareRunTest, AnAcceptedImageIsAnnouncedAndItsFlagCleared) {
  auto ep = std::make_shared<ScriptedEndpoint>("EP1");
  ep->SetOTAPackageAvailable(Package());
  Start(ep);
  Consume(*ep, 1);

  auto calls = ep->DfuCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(std::string(calls[0].image.begin(), calls[0].image.end()), kImage);
  // The digest is 64 hex characters, so 32 bytes, and its second pair "11" decodes to 0x11. The
  // 10-minute timeout comes from the configuration Start loads.
  EXPECT_EQ(calls[0].digest.size(), 32u);
  EXPECT_EQ(calls[0].digest[1], 0x11);
  EXPECT_EQ(calls[0].timeout, std::chrono::minutes(10));
  auto updates = Updates();
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]->DeviceId, "EP1");
  EXPECT_EQ(updates[0]->DeviceType, "endpoint");
  EXPECT_EQ(updates[0]->PreviousVersion, "1.2.3");
  EXPECT_EQ(updates[0]->TargetVersion, "2.0.0");
  EXPECT_TRUE(updates[0]->Success);
  EXPECT_EQ(ep->GetOTAPackageAvailable(), acquisition::UpdatePackage{});
  EXPECT_TRUE(ep->SleepCalls().empty());  // an updated endpoint is not sent to sleep
  EXPECT_EQ(logs_.Matching("[MAC=EP1] Performing DFU on ep with fw 2.0.0").size(), 1u);
  EXPECT_EQ(logs_.Matching("[MAC=EP1] DFU has been performed on ep. Success Code: 1").size(), 1u);
}

TEST_F(FirmwareRunTest, ATimeOutOfZeroReadsAsFiveMinutes) {
  auto ep = std::make_shared<ScriptedEndpoint>("EP1");
  ep->SetOTAPackageAvailable(Package());
  // A dfu_timeout of "0s" is treated as unset, so the 300-second default is sent.
  Start(ep, "0s");
  Consume(*ep, 1);
  auto calls = ep->DfuCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].timeout, std::chrono::minutes(5));
}

TEST_F(FirmwareRunTest, FailuresBeforeTheCommandKeepTheFlagAndSendNothing) {
  // An image over 4 GiB does not fit the command's length: refused before it is read.
  fs::resize_file((std::ofstream(dir_ / "big.bin"), dir_ / "big.bin"), (std::uintmax_t{4} << 30) + 1);
  struct Case {
    const char* name;
    acquisition::UpdatePackage package;
    std::string line;
    bool flag_kept;
  } cases[] = {
      {"already running that version", Package("1.2.3"), "", false},
      {"image missing", {"tyvo_ep2", "2.0.0", "/nonexistent/fw.bin", "", kDigest}, "error reading fw file: ", true},
      {"image over 4 GiB",
       {"tyvo_ep2", "2.0.0", (dir_ / "big.bin").string(), "", kDigest},
       "holds 4294967297 bytes, more than an endpoint image may",
       true},
      {"digest not hexadecimal", {"tyvo_ep2", "2.0.0", "", "", "zz"}, "error decoding sha256sum: ", true},
      // A read that fails after the open: the run logs it and keeps the flag, the agent goes on.
      {"image is a folder",
       {"tyvo_ep2", "2.0.0", dir_.string(), "", kDigest},
       "error reading fw file: read " + dir_.string() + ": Is a directory",
       true},
      {"image read fails", {"tyvo_ep2", "2.0.0", "/proc/self/mem", "", kDigest}, "error reading fw file: read ", true},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases with an empty image path get the valid fw.bin, so the digest case gets past the image
    // read.
    if (c.package.BinFilePath.empty()) c.package.BinFilePath = (dir_ / "fw.bin").string();
    auto ep = std::make_shared<ScriptedEndpoint>("EP1");
    ep->SetOTAPackageAvailable(c.package);
    // Each case starts a fresh collector and recorder, so Updates() sees only this case's
    // messages.
    Start(ep);
    Consume(*ep, 1);
    // Close joins the action tasks before the checks, so the run has fully ended.
    collector_->Close();
    EXPECT_TRUE(ep->DfuCalls().empty());
    EXPECT_TRUE(Updates().empty());
    // Only the already-running case clears the flag; every other failure keeps it.
    EXPECT_EQ(ep->GetOTAPackageAvailable(), c.flag_kept ? c.package : acquisition::UpdatePackage{});
    if (!c.line.empty()) {
      EXPECT_EQ(logs_.Matching(c.line).size(), 1u);
    }
    // Every case ends with the consumption's sleep command, since PerformDfu returned false.
    EXPECT_EQ(ep->SleepCalls().size(), 1u);
    logs_.Clear();
  }
}

TEST_F(FirmwareRunTest, ARefusedImageIsUnflaggedAfterTheThirdRefusal) {
  auto ep = std::make_shared<ScriptedEndpoint>("EP1");
  // An answer of code 0 without an error counts as a refusal.
  ep->SetDfuAnswer(acquisition::EndpointDfuResult{0});
  ep->SetOTAPackageAvailable(Package());
  Start(ep);
  for (std::size_t n = 1; n <= 3; ++n) {
    Consume(*ep, n);
    EXPECT_EQ(Updates().size(), n);
    EXPECT_FALSE(Updates().back()->Success);
    // The flag survives the first two refusals and is cleared by the third, kMaxFirmwareRefusals.
    EXPECT_EQ(ep->GetOTAPackageAvailable(), n < 3 ? Package() : acquisition::UpdatePackage{}) << n;
  }
  EXPECT_EQ(logs_.Matching("[MAC=EP1] endpoint refused firmware 2.0.0 3 times: its flag is cleared").size(), 1u);
  // A failed command is no refusal: the flag stays however often it fails.
  ep->SetDfuAnswer(Error("time-out"));
  // The flag is set again after it was cleared, and its refusal count was already forgotten.
  ep->SetOTAPackageAvailable(Package());
  for (std::size_t n = 4; n <= 6; ++n) Consume(*ep, n);
  EXPECT_EQ(ep->GetOTAPackageAvailable(), Package());
  EXPECT_EQ(logs_.Matching("[MAC=EP1] dfu error: time-out").size(), 3u);
  // Six lines with code 0: three refusals plus three failed commands, which also report 0.
  EXPECT_EQ(logs_.Matching("[MAC=EP1] DFU has been performed on ep. Success Code: 0").size(), 6u);
}

}  // namespace
}  // namespace tyvo::collector
