/*
 * Tests the updater end to end against an in-process fake OTA HTTP service, fake install and
 * reboot shell scripts, LevelDB storage, and fake devices holding fake endpoints. Each test builds
 * packages, sets what the fake service serves, and starts the updater through UpdaterTest::Start
 * with configuration text. It then waits on poll-cycle counts, files written by the fake programs,
 * stored reports or recorded requests before checking log lines and files. Table tests restart the
 * updater for each case and Close it before checking. TearDown closes the updater before the
 * storage is released, then restores PATH.
 */
#include "agent/components/updater/updater.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "agent/application/testing/component_services.h"
#include "agent/application/testing/log_capture.h"
#include "agent/components/updater/report_book.h"
#include "agent/components/updater/testing/update_packages.h"
#include "agent/config/testing/store_fixture.h"
#include "agent/pubsub/messages.h"
#include "libs/clients/service/testing/fake_service.h"
#include "libs/storage/leveldb_storage.h"
#include "testing/temp_folder/temp_folder.h"

// Package specs name only the fields that differ from their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace tyvo::updater {
namespace {

namespace fs = std::filesystem;
using application::testing::LogCapture;
using namespace testing;

// Polls every 5ms and returns false once the limit passes without `done` holding, so callers can
// ASSERT on it instead of hanging.
bool WaitUntil(const std::function<bool()>& done, Duration limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A missing file reads as empty text, so waits can poll for files that do not exist yet.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The cloud OTA service: latest versions and packages by product and revision, ranges served
// by the HTTP server, a download that can be cut, and update reports recorded.
class FakeOta {
 public:
  // Every request goes through Handle; the FakeService records each one for Requests.
  FakeOta() : service_([this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); }) {}

  void SetLatest(const std::string& product, const std::string& hw, const std::string& version) {
    std::lock_guard lock(mu_);
    // Keys are "product/hw", the same form Handle cuts from the path after /version/stable/.
    latest_[product + "/" + hw] = version;
  }
  void SetPackage(const std::string& product, const std::string& hw, const std::string& version, std::string bytes) {
    std::lock_guard lock(mu_);
    // Held as shared immutable bytes, so an answer still streaming keeps its package alive if
    // SetPackage replaces the entry.
    packages_[product + "/" + hw + "/" + version] = std::make_shared<const std::string>(std::move(bytes));
  }
  // The size of each piece the server writes (small by default, so a cut falls mid-answer).
  void SetPieceBytes(std::size_t bytes) {
    std::lock_guard lock(mu_);
    piece_bytes_ = bytes;
  }
  // The next `times` package answers stop after `bytes` bytes with the connection broken.
  void CutNext(int times, std::size_t bytes) {
    std::lock_guard lock(mu_);
    cuts_left_ = times;
    cut_bytes_ = bytes;
  }
  void SetTrackStatus(int status) { track_status_ = status; }

  std::string url() const { return service_.url(); }
  // rfind(prefix, 0) == 0 is a starts-with test.
  std::vector<service::RecordedRequest> Requests(const std::string& method, const std::string& prefix) const {
    std::vector<service::RecordedRequest> found;
    for (auto& request : service_.requests()) {
      if (request.method == method && request.path.rfind(prefix, 0) == 0) found.push_back(request);
    }
    return found;
  }

 private:
  void Handle(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mu_);
    const std::string& path = req.path;
    // Reports are answered only with the status set by SetTrackStatus.
    if (path == "/trackupdate") {
      res.status = track_status_;
      return;
    }
    if (path.rfind("/version/stable/", 0) == 0) {
      std::string key = path.substr(std::string("/version/stable/").size());
      // An unknown product and revision answers {}; latest_[key] is read only after count confirms
      // the key, so no empty entry is added.
      res.set_content(latest_.count(key) ? R"({"packageVersion":")" + latest_[key] + "\"}" : "{}", "application/json");
      return;
    }
    // Every other path is treated as a download, whose key is "product/hw/version".
    std::string key = path.substr(std::string("/download/stable/").size());
    if (packages_.count(key) == 0) {
      res.status = 404;
      return;
    }
    if (req.method == "HEAD") {
      // A HEAD answers 206 with Accept-Ranges: bytes, announcing that ranges are served, and
      // carries no body.
      res.status = 206;
      res.set_header("Accept-Ranges", "bytes");
      return;
    }
    std::shared_ptr<const std::string> bytes = packages_[key];  // shared, never copied per answer
    std::size_t limit = bytes->size();
    // Each cut answer stops cut_bytes_ past the requested start. For example, with CutNext(2,
    // 100), "bytes=0-" stops at 100, "bytes=100-" stops at 200, and the third request runs to the
    // end.
    if (cuts_left_ > 0) {
      --cuts_left_;
      std::string range = req.get_header_value("Range");  // "bytes=N-"
      // substr(6) drops "bytes=", and stoul stops at the '-'.
      limit = (range.empty() ? 0 : std::stoul(range.substr(6))) + cut_bytes_;
    }
    res.set_content_provider(
        bytes->size(), "application/zip",
        [bytes, limit, piece = piece_bytes_](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          // Each call writes at most `piece` bytes, so a cut can fall mid-answer and a large
          // package streams out in pieces.
          std::size_t sent_here = std::min(length, piece);
          if (offset >= limit) return false;  // the connection breaks
          sink.write(bytes->data() + offset, std::min(sent_here, limit - offset));
          return true;
        });
  }

  std::mutex mu_;
  std::map<std::string, std::string> latest_;
  std::map<std::string, std::shared_ptr<const std::string>> packages_;
  std::size_t piece_bytes_ = 50;
  int cuts_left_ = 0;
  std::size_t cut_bytes_ = 0;
  // Atomic because SetTrackStatus writes it without taking mu_, while Handle reads it under the
  // lock.
  std::atomic<int> track_status_{200};
  // Declared last so it is destroyed first, ending request handling before the maps and mutex that
  // Handle uses are gone.
  service::FakeService service_;
};

// Fake install and reboot programs in a folder that is the whole PATH, so no program of the
// machine (its reboot above all) can be reached.
class UpdaterTest : public config::StoreFixture {
 protected:
  // Once PATH holds only the fake bin folder, the fallback "reboot" resolves to the fake script.
  void SetUp() override {
    fs::create_directories(dir_ / "bin");
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    ::setenv("PATH", (dir_ / "bin").c_str(), 1);
    // The install script appends its arguments, the image path, to install.log and exits 0; tests
    // read that log to see what was installed.
    WriteProgram("swupdate_apply", "echo \"$@\" >> " + (dir_ / "install.log").string() + "\nexit 0\n");
    // Each reboot appends a "reboot" line with its arguments to reboot.log.
    WriteProgram("reboot", "echo reboot \"$@\" >> " + (dir_ / "reboot.log").string() + "\n");
    download_ = (dir_ / "download").string();
    storage_ = *storage::NewLevelDbStorage((dir_ / "db").string());

    options_.install_program = (dir_ / "bin" / "swupdate_apply").string();
    options_.reboot_program = (dir_ / "bin" / "reboot").string();
    options_.reboot_delay = 10ms;
    options_.download_timeout = 5s;
    options_.resumed_poll_period = 50ms;
    // An hour-long report period keeps the sender's own rounds out of tests that do not shorten
    // it.
    options_.report_send_period = 1h;
    options_.cycle_done = [this] { ++cycles_; };
  }
  void TearDown() override {
    // Close comes before the resets so the threads stop before the services and storage they use
    // are released.
    if (updater_) updater_->Close();
    updater_.reset();
    services_.reset();
    storage_.reset();
    ::setenv("PATH", saved_path_.c_str(), 1);
  }

  void WriteProgram(const std::string& name, const std::string& body) {
    fs::path path = dir_ / "bin" / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    // owner_all makes the script executable by its owner.
    fs::permissions(path, fs::perms::owner_all);
  }

  // Starts the updater with these settings under [clients.ota] besides the download folder.
  void Start(const std::string& ota_settings = "poll_frequency = \"1h\"\n",
             std::vector<std::shared_ptr<acquisition::Endpoint>> endpoints = {}, std::string version = "v1.2.0-rc1") {
    // max_delay = 0 is added unless the settings name max_delay, so the first cycle starts without
    // a random delay.
    std::string delay = ota_settings.find("max_delay") == std::string::npos ? "max_delay = 0\n" : "";
    LoadFile("[clients.ota]\n" + delay + "download_folder = \"" + download_ + "\"\n" + ota_settings);
    auto device = std::make_shared<FakeDevice>(std::move(endpoints));
    // The default version "v1.2.0-rc1" is expected to appear as previousVersion "1.2.0" in the
    // first test's report.
    NodeView node{[] { return std::string("node-7"); }, [version] { return version; },
                  [device] { return std::vector<std::shared_ptr<acquisition::Device>>{device}; }};
    services_ = std::make_unique<application::testing::ComponentServices>(root_, pubsub::New(), storage_);
    // The channel "stable" matches the /version/stable/ and /download/stable/ paths that Handle
    // serves.
    services_->SetUpdateClient(ota::IotOTAClient(ota_.url(), "ota-token", "stable"));
    updater_ = std::make_unique<Updater>(node, options_);
    updater_->InitConfiguration(root_);
    Error err = updater_->Start(*services_);
    // This ASSERT returns only from Start itself; callers carry on after a failure.
    ASSERT_TRUE(err.ok()) << err.message();
  }

  void WaitForCycles(int count) {
    ASSERT_TRUE(WaitUntil([&] { return cycles_ >= count; })) << cycles_;
  }

  std::string Stored(const std::string& device) {
    Result<std::string> value = storage_->Get(kUpdateEventsBucket, device);
    // A missing key reads as an empty string.
    return value.ok() ? *value : "";
  }

  // temp_ is declared before dir_, so it is already built when dir_ is initialised from its path.
  tyvo::testing::TempFolder temp_{"updater_test."};
  fs::path dir_ = temp_.path();
  std::string saved_path_;
  std::string download_;
  std::shared_ptr<storage::Storage> storage_;
  FakeOta ota_;
  UpdaterOptions options_;
  std::atomic<int> cycles_{0};
  std::unique_ptr<application::testing::ComponentServices> services_;
  std::unique_ptr<Updater> updater_;
  LogCapture log_;
};

// The unpacked image sits under download/product/hw/version/package, keeping its archive name.
std::string NodeImagePath(const std::string& download) { return download + "/node/2.0/1.3.0/package/image.swu"; }

TEST_F(UpdaterTest, NodeImageIsInstalledReportedAndTheNodeRebooted) {
  ota_.SetLatest("node", "2.0", "1.3.0");
  ota_.SetPackage("node", "2.0", "1.3.0", PackageBytes({.image = "new node image"}));
  // The 500 makes the first report delivery fail, so the stored copy can be checked.
  ota_.SetTrackStatus(500);
  // This path does not exist, so the updater logs the error and then runs "reboot" through PATH.
  options_.reboot_program = (dir_ / "bin" / "no-such-reboot").string();  // the fallback through PATH runs
  options_.report_send_period = 30ms;
  auto updates = std::make_shared<pubsub::MessageQueue>(8);
  Start("poll_frequency = \"20ms\"\n");
  services_->Pubsub()->Subscribe(pubsub::TopicNodeEvents, updates);

  // The fake programs may still be writing when their files appear.
  ASSERT_TRUE(WaitUntil([&] { return ReadText(dir_ / "reboot.log") == "reboot\n"; }));
  EXPECT_EQ(ReadText(dir_ / "install.log"), NodeImagePath(download_) + "\n");
  EXPECT_EQ(ReadText(NodeImagePath(download_)), "new node image");
  EXPECT_EQ(log_.Matching("Installing new Node FW image from image " + NodeImagePath(download_)).size(), 1u);
  EXPECT_EQ(
      log_.Matching("New node os image " + NodeImagePath(download_) + " installed successfully. Rebooting in 10 sec...")
          .size(),
      1u);
  EXPECT_EQ(log_.Matching("error running " + options_.reboot_program).size(), 1u);
  auto update = updates->ReceiveFor(5s);
  ASSERT_TRUE(update);
  EXPECT_EQ((*update.value)->Type(), pubsub::message_type::kNodeUpdate);

  // The service refused the report: it stays stored until a later round delivers it.
  ASSERT_TRUE(WaitUntil([&] { return !ota_.Requests("POST", "/trackupdate").empty(); }));
  EXPECT_NE(Stored("node-7").find(R"("deviceId":"node-7","deviceType":"node","previousVersion":"1.2.0",)"
                                  R"("targetVersion":"1.3.0","success":true)"),
            std::string::npos)
      << Stored("node-7");
  ota_.SetTrackStatus(200);
  // Storage holds "[]" once the last report is removed after delivery.
  ASSERT_TRUE(WaitUntil([&] { return Stored("node-7") == "[]"; })) << Stored("node-7");
  std::string body = ota_.Requests("POST", "/trackupdate").back().body;
  EXPECT_EQ(body.rfind(R"({"deviceId":"node-7","deviceType":"node","previousVersion":"1.2.0","targetVersion":"1.3.0",)"
                       R"("success":true,"updatedAt":")",
                       0),
            0u)
      << body;

  // Installed and waiting for the reboot: later cycles do not install it again.
  int cycles = cycles_;
  // Two more cycles show that an installed version waiting for the reboot is not installed a
  // second time.
  WaitForCycles(cycles + 2);
  updater_->Close();
  EXPECT_EQ(ReadText(dir_ / "install.log"), NodeImagePath(download_) + "\n");
  EXPECT_GE(log_.Matching("node image 1.3.0 is installed and waits for the reboot").size(), 1u);
  // The download folder is left with owner-only permissions.
  EXPECT_EQ(fs::status(download_).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(UpdaterTest, CutDownloadsResumeFromThePartialFile) {
  std::string package = PackageBytes({.image = std::string(3000, 'x')});
  ota_.SetLatest("node", "2.0", "1.3.0");
  ota_.SetPackage("node", "2.0", "1.3.0", package);
  ota_.CutNext(2, 100);  // the first cycle saves 100 bytes, the resumed second is cut again
  Start("poll_frequency = \"20ms\"\n");

  ASSERT_TRUE(WaitUntil([&] { return ReadText(dir_ / "install.log") == NodeImagePath(download_) + "\n"; }));
  std::vector<service::RecordedRequest> gets = ota_.Requests("GET", "/download/");
  ASSERT_GE(gets.size(), 3u);
  // The offsets add up across cycles: 0, then 100 after the first cut, then 200 after the second;
  // the third request is not cut.
  EXPECT_EQ(gets[0].Header("Range"), "bytes=0-");
  EXPECT_EQ(gets[1].Header("Range"), "bytes=100-");
  EXPECT_EQ(gets[2].Header("Range"), "bytes=200-");
  EXPECT_EQ(log_.Matching("resuming ota download from bytes offset 100").size(), 1u);
  // The second cut is a resumed download cut again, which switches the poll period once.
  EXPECT_EQ(log_.Matching("changing ota poll frequency").size(), 1u);
  EXPECT_EQ(log_.Matching("node ota download complete").size(), 1u);
  EXPECT_EQ(ReadText(NodeImagePath(download_)), std::string(3000, 'x'));
  // Nothing of the download is left beside the unpacked package.
  std::vector<std::string> left;
  for (auto& entry : fs::directory_iterator(download_ + "/node/2.0/1.3.0")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"package"});
}

// A partial file that cannot be created ends the cycle with its own line; a folder in its place
// is left as it is.
TEST_F(UpdaterTest, PartialFileThatCannotBeCreatedIsLoggedAsSuch) {
  ota_.SetLatest("node", "2.0", "1.3.0");
  ota_.SetPackage("node", "2.0", "1.3.0", PackageBytes({.image = "new node image"}));
  // A directory sitting at the partial file's path makes the file impossible to create.
  fs::path partial = fs::path(download_) / "node/2.0/1.3.0/incomplete-2.0-1.3.0.zip";
  fs::create_directories(partial);
  fs::permissions(download_ + "/node/2.0/1.3.0", fs::perms::owner_all);
  Start();
  WaitForCycles(1);
  updater_->Close();

  EXPECT_EQ(log_.Matching("unable to create ota partial download file: open " + partial.string()).size(), 1u);
  EXPECT_TRUE(log_.Matching("unable to open ota partial download file").empty());
  EXPECT_TRUE(fs::is_directory(partial));
  // No install follows a failed download.
  EXPECT_FALSE(fs::exists(dir_ / "install.log"));
}

// The process's peak resident memory in KiB since the last ResetPeakMemory.
long PeakMemoryKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The VmHWM value is in kB; stol skips the spaces before the number.
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
// On Linux, writing "5" to clear_refs resets the peak resident size; the result is false where the
// file cannot be written.
bool ResetPeakMemory() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush); }

std::string RandomBytes(std::size_t size) {
  // The fixed seed gives the same bytes on every run.
  std::mt19937_64 random(7);
  std::string bytes(size, '\0');
  // Fills whole 8-byte words only, so for a size that is not a multiple of 8 the last bytes stay
  // zero; 64 MiB is a multiple.
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    std::uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return bytes;
}

TEST_F(UpdaterTest, LargePackageGoesToItsFileAsItArrivesNotIntoMemory) {
  constexpr std::size_t kImageBytes = std::size_t{64} << 20;
  std::string digest;
  {
    std::string image = RandomBytes(kImageBytes);  // does not compress: the archive is as large
    digest = Sha256Hex(image);
    ota_.SetPackage("node", "2.0", "1.3.0", PackageBytes({.image = std::move(image)}));
  }
  ota_.SetLatest("node", "2.0", "1.3.0");
  // Pieces of 64 KiB keep the transfer from taking thousands of small writes.
  ota_.SetPieceBytes(std::size_t{1} << 16);
  options_.download_timeout = 60s;
  // Resetting after the package is built keeps its construction out of the measured growth.
  if (!ResetPeakMemory()) GTEST_SKIP() << "the peak memory of this process cannot be reset here";
  long before = PeakMemoryKiB();
  Start("poll_frequency = \"1h\"\n");

  ASSERT_TRUE(WaitUntil([&] { return ReadText(dir_ / "install.log") == NodeImagePath(download_) + "\n"; }, 60s));
  // >> 10 turns KiB into MiB.
  long grown_mib = (PeakMemoryKiB() - before) >> 10;
  // Held whole, the download alone would take the package's 64 MiB.
  EXPECT_LT(grown_mib, 24) << "peak memory grew by " << grown_mib << " MiB while a 64 MiB package was fetched";
  EXPECT_EQ(fs::file_size(NodeImagePath(download_)), kImageBytes);
  EXPECT_EQ(Sha256Hex(ReadText(NodeImagePath(download_))), digest);
}

TEST_F(UpdaterTest, PackagesThatFailTheirChecksAreNeverInstalled) {
  // Only signer's public key is configured; stranger signs with a different key.
  TestSigner signer, stranger;
  struct Case {
    const char* name;
    std::string latest;
    PackageSpec package;
    bool with_key;
    std::string line;  // expected in the log
  } cases[] = {
      {"wrong digest", "1.3.0", {.sha256 = std::string(64, 'a')}, false, "node ota package refused: image"},
      {"no image", "1.3.0", {.image_name = "image.txt"}, false, ""},
      {"signature by another key", "1.3.0", {.signer = &stranger}, true, "the signature does not match"},
      {"no signature with a key set", "1.3.0", {}, true, "has no signature"},
      {"signed manifest of another version",
       "1.3.0",
       {.fw = "1.2.9", .signer = &signer},
       true,
       "the signed manifest names 2.0 1.2.9, not 2.0 1.3.0"},
      {"a path for a version", "../../1.3.0", {}, false, "Error querying the OTA service: invalid package version"},
  };
  // The key file is named in the settings only for the cases with with_key.
  fs::path key = dir_ / "signing.pem";
  std::ofstream(key) << signer.PublicPem();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the folder between cases keeps one case's files from counting in the next.
    fs::remove_all(download_);
    cycles_ = 0;
    ota_.SetLatest("node", "2.0", c.latest);
    // The 1.3.0 package is served in every case, so "a path for a version" must be refused before
    // any download.
    ota_.SetPackage("node", "2.0", "1.3.0", PackageBytes(c.package));
    Start(c.with_key ? "signing_key = \"" + key.string() + "\"\n" : "");
    WaitForCycles(1);
    updater_->Close();
    EXPECT_FALSE(fs::exists(dir_ / "install.log"));
    EXPECT_FALSE(fs::exists(download_ + "/node/2.0/1.3.0/package"));
    EXPECT_FALSE(fs::exists(download_ + "/node/2.0/1.3.0/2.0-1.3.0.zip"));
    if (!c.line.empty()) {
      EXPECT_EQ(log_.Matching(c.line).size(), 1u);
    }
  }
  // Three cases run without a key: wrong digest, no image, and a path for a version, so there are
  // three start lines.
  EXPECT_EQ(log_.Matching("checked by their SHA-256 digest only").size(), 3u);
}

TEST_F(UpdaterTest, DownloadFolderThatIsNotPrivateIsRefused) {
  // The symbolic link case points here; the final check shows nothing was written through the
  // link.
  fs::create_directories(dir_ / "elsewhere");
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string line;
  } cases[] = {
      {"writable by others",
       [&] {
         fs::create_directories(download_);
         // perms::all makes the folder writable by others.
         fs::permissions(download_, fs::perms::all);
       },
       "is writable by others"},
      {"a symbolic link", [&] { fs::create_directory_symlink(dir_ / "elsewhere", download_); }, "is a symbolic link"},
  };
  ota_.SetLatest("node", "2.0", "1.3.0");
  ota_.SetPackage("node", "2.0", "1.3.0", PackageBytes({}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(download_);
    c.make();
    cycles_ = 0;
    Start();
    WaitForCycles(1);
    updater_->Close();
    EXPECT_EQ(log_.Matching("refusing the ota download folder, no updates this cycle").size(), 1u);
    EXPECT_EQ(log_.Matching(c.line).size(), 1u);
    log_.Clear();
  }
  // A refused folder leads to no version query and no download.
  EXPECT_TRUE(ota_.Requests("GET", "/").empty());
  EXPECT_FALSE(fs::exists(dir_ / "install.log"));
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
}

// Each fake endpoint has a single revision, named "main".
std::shared_ptr<FakeEndpoint> Endpoint(const std::string& id, const std::string& hw, const std::string& fw) {
  return std::make_shared<FakeEndpoint>(id, std::vector<acquisition::Revision>{{"main", hw, fw}});
}

TEST_F(UpdaterTest, FirmwareIsFetchedOncePerRevisionAndFlaggedOnOlderEndpoints) {
  std::string firmware = "endpoint firmware 2.0";
  ota_.SetLatest("endpoint", "ep2", "2.0");
  ota_.SetPackage("endpoint", "ep2", "2.0",
                  PackageBytes({.image_name = "fw.BIN", .image = firmware, .hw = "ep2", .fw = "2.0"}));
  // Versions compare as text here, so "10" is not newer than "9".
  ota_.SetLatest("endpoint", "ep3", "10");  // sorts before "9": never fetched
  ota_.SetPackage("endpoint", "ep3", "10", PackageBytes({.image_name = "fw.bin", .hw = "ep3", .fw = "10"}));
  auto older = Endpoint("AA:00:00:00:00:01", "ep2", "1.0");
  auto old = Endpoint("AA:00:00:00:00:02", "ep2", "1.1");
  auto current = Endpoint("AA:00:00:00:00:03", "ep2", "2.0");
  auto text_newer = Endpoint("AA:00:00:00:00:04", "ep3", "9");
  auto pending = Endpoint("AA:00:00:00:00:05", "ep2", "1.0");
  // A package already flagged on an endpoint is kept, even though it names an older version than
  // the latest.
  acquisition::UpdatePackage kept{"ep2", "1.5", "/somewhere/fw.bin", "/somewhere/m.json", std::string(64, 'b')};
  pending->SetOTAPackageAvailable(kept);
  Start("poll_frequency = \"20ms\"\n", {older, old, current, text_newer, pending});
  // Three cycles let later cycles reuse the firmware fetched in the first.
  WaitForCycles(3);
  updater_->Close();

  std::string folder = download_ + "/endpoint/ep2/2.0/package";
  acquisition::UpdatePackage expected{"ep2", "2.0", folder + "/fw.BIN", folder + "/manifest.json", Sha256Hex(firmware)};
  EXPECT_EQ(older->GetOTAPackageAvailable(), expected);
  EXPECT_EQ(old->GetOTAPackageAvailable(), expected);
  EXPECT_EQ(current->GetOTAPackageAvailable(), std::nullopt);
  EXPECT_EQ(text_newer->GetOTAPackageAvailable(), std::nullopt);
  EXPECT_EQ(pending->GetOTAPackageAvailable(), kept);
  EXPECT_EQ(ReadText(expected.BinFilePath), firmware);
  // Later cycles reuse the checked firmware instead of fetching it again.
  EXPECT_EQ(ota_.Requests("GET", "/download/stable/endpoint/ep2/2.0").size(), 1u);
  EXPECT_TRUE(ota_.Requests("GET", "/download/stable/endpoint/ep3/").empty());
  // The downloaded archive is removed once unpacked.
  EXPECT_FALSE(fs::exists(download_ + "/endpoint/ep2/2.0/ep2-2.0.zip"));
  EXPECT_GE(log_.Matching("ep AA:00:00:00:00:01 has been flagged for update").size(), 1u);
  EXPECT_GE(log_.Matching("found 1 firmwares to download").size(), 1u);
}

TEST_F(UpdaterTest, FirmwareThatFailsItsChecksIsNotFlagged) {
  struct Case {
    const char* name;
    PackageSpec package;
  } cases[] = {
      {"manifest of another revision", {.image_name = "fw.bin", .hw = "ep9", .fw = "2.0"}},
      {"wrong digest", {.image_name = "fw.bin", .hw = "ep2", .fw = "2.0", .sha256 = std::string(64, 'c')}},
      {"no image", {.image_name = "fw.hex", .hw = "ep2", .fw = "2.0"}},
  };
  ota_.SetLatest("endpoint", "ep2", "2.0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the served package, and a fresh endpoint is made for it.
    ota_.SetPackage("endpoint", "ep2", "2.0", PackageBytes(c.package));
    auto endpoint = Endpoint("AA:00:00:00:00:01", "ep2", "1.0");
    cycles_ = 0;
    // Empty settings leave the hour poll frequency, so only one cycle runs before Close.
    Start("", {endpoint});
    WaitForCycles(1);
    updater_->Close();
    EXPECT_EQ(endpoint->GetOTAPackageAvailable(), std::nullopt);
    EXPECT_EQ(log_.Matching("Downloaded package is not valid").size(), 1u);
    EXPECT_FALSE(fs::exists(download_ + "/endpoint/ep2/2.0/ep2-2.0.zip"));
    EXPECT_FALSE(fs::exists(download_ + "/endpoint/ep2/2.0/package"));
    log_.Clear();
  }
}

TEST_F(UpdaterTest, EndpointReportsFromTheBusAreStoredUntilDelivered) {
  ota_.SetTrackStatus(503);
  options_.report_send_period = 30ms;
  auto endpoint = Endpoint("AA:00:00:00:00:01", "ep2", "1.0");
  Start("", {endpoint});
  auto updated = std::make_shared<pubsub::EndpointUpdatedMessage>();
  updated->DeviceId = "AA:00:00:00:00:01";
  updated->DeviceType = "endpoint";
  updated->PreviousVersion = "1.0";
  updated->TargetVersion = "2.0";
  updated->Success = true;
  // The nanoseconds check that the report keeps the timestamp's full precision.
  updated->UpdatedAt = SysTime(std::chrono::seconds(1700000000) + std::chrono::nanoseconds(5));
  services_->Pubsub()->Publish(pubsub::TopicEndpointActivity, updated);
  services_->Pubsub()->Publish(pubsub::TopicEndpointActivity, updated);  // the same report is kept once

  // Even after two failed deliveries, storage holds the report just once.
  ASSERT_TRUE(WaitUntil([&] { return ota_.Requests("POST", "/trackupdate").size() >= 2; }));
  std::string expected = R"({"deviceId":"AA:00:00:00:00:01","deviceType":"endpoint","previousVersion":"1.0",)"
                         R"("targetVersion":"2.0","success":true,"updatedAt":"2023-11-14T22:13:20.000000005Z"})";
  EXPECT_EQ(Stored("AA:00:00:00:00:01"), "[" + expected + "]");
  ota_.SetTrackStatus(200);
  ASSERT_TRUE(WaitUntil([&] { return Stored("AA:00:00:00:00:01") == "[]"; }));
  EXPECT_EQ(ota_.Requests("POST", "/trackupdate").back().body, expected);
  EXPECT_GE(log_.Matching("tracking update event for ep AA:00:00:00:00:01").size(), 2u);
  EXPECT_GE(log_.Matching("error sending update event: http status code 503").size(), 1u);
}

TEST_F(UpdaterTest, CloseEndsEveryWait) {
  struct Case {
    const char* name;
    std::string settings;
    Duration reboot_delay;
  } cases[] = {
      {"random delay", "max_delay = 3600\n", 10ms},
      {"poll period and report sender", "poll_frequency = \"1h\"\n", 10ms},
      {"reboot delay", "", 1h},
  };
  ota_.SetPackage("node", "2.0", "1.3.0", PackageBytes({}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the reboot-delay case serves a newer node version, so only that case installs and then
    // waits out its hour before rebooting.
    ota_.SetLatest("node", "2.0", c.reboot_delay == 1h ? "1.3.0" : "");
    fs::remove_all(download_);
    options_.reboot_delay = c.reboot_delay;
    Start(c.settings);
    if (c.reboot_delay == 1h) {
      // Waiting for the install log ensures that Close lands while the updater is already past the
      // install.
      ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir_ / "install.log"); }));
    }
    auto begin = std::chrono::steady_clock::now();
    updater_->Close();
    // Five seconds lies far below every wait the cases set up.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  }
  // No case gets as far as a reboot.
  EXPECT_FALSE(fs::exists(dir_ / "reboot.log"));
}

TEST_F(UpdaterTest, PollFrequencyOfZeroReadsAsAnHour) {
  Start("poll_frequency = \"0s\"\n");
  WaitForCycles(1);
  // Waiting 50ms more shows that no second cycle follows the way it would with a period shorter
  // than an hour.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(cycles_, 1);
  EXPECT_EQ(log_.Matching("clients.ota.poll_frequency of 0s is not above zero: polling every 1h0m0s").size(), 1u);
}

}  // namespace
}  // namespace tyvo::updater
