/*
 * Runs the updater's life cycle. InitConfiguration declares the clients.ota settings. Start loads
 * the optional signing key, takes the OTA client, bus and storage, then starts a poll thread, a
 * report-sender thread and a bus listener; Close stops all three. The poll thread waits a random
 * delay, runs a cycle, then waits for the next tick of the poll period. Each cycle checks the
 * download folder, then updates endpoint firmware, then the node image. Rules copies key_ into
 * each package's checks, and cycles run only on the thread Start creates after loading the key.
 */
#include "agent/components/updater/updater.h"

#include "agent/components/updater/private_files.h"
#include "agent/utils/random.h"

namespace tyvo::updater {

Updater::Updater(NodeView node, UpdaterOptions options)
    : node_(std::move(node)), options_(std::move(options)), log_(logging::NewContextLogger("updater")) {}

// Calling Close again after an explicit Close does no harm to the threads, because a joined thread
// is no longer joinable.
Updater::~Updater() { (void)Close(); }

void Updater::InitConfiguration(const config::Config& root) {
  pollFrequency_ =
      root.V("clients.ota.poll_frequency").Default(1h).Usage("poll frequency for checking updates").Duration();
  downloadFolder_ = root.V("clients.ota.download_folder")
                        .Default(std::string("/tmp/download"))
                        .Usage("path to folder where updates are stored")
                        .String();
  nodeOSUpdateScriptFolder_ = root.V("clients.ota.update_os_folder")
                                  .Default(std::string("/tmp"))
                                  .Usage("path to folder where node os update is performed")
                                  .String();
  // maxDelay_ counts units of options_.max_delay_unit, which is 1s by default, so the default of
  // 300 allows up to 300 seconds of delay.
  maxDelay_ =
      root.V("clients.ota.max_delay").Default(300).Usage("max random time to delay after polling interval").Int().Get();
  signingKey_ = root.V("clients.ota.signing_key")
                    .Default(std::string(""))
                    .Usage("path of the PEM public key that signs update package manifests (empty: digest only)")
                    .String();
}

Error Updater::Start(clients::Clients& services) {
  // An empty path leaves key_ null, so the package rules carry no key.
  if (std::string path = signingKey_.Get(); !path.empty()) {
    Result<std::shared_ptr<const SigningKey>> key = SigningKey::Load(path);
    if (!key.ok()) return Error(Format("unable to load the update signing key: %s", key.error()));
    key_ = *key;
    log_.Info("update package manifests must be signed by the key in %s", path);
  } else {
    log_.Info("no clients.ota.signing_key set: update packages are checked by their SHA-256 digest only");
  }
  updateClient_ = services.UpdateClient();
  bus_ = services.Pubsub();
  book_ = std::make_unique<ReportBook>(services.Storage(), log_);
  // The queue and its listener exist before the bus subscription, so each message routed to
  // events_ finds a reader.
  events_ = std::make_shared<pubsub::MessageQueue>();

  poll_thread_ = std::thread([this] { PollLoop(); });
  sender_thread_ = std::thread([this] { ReportSender(); });
  listener_.Start(events_, [this](const pubsub::MessagePtr& message) { HandleBusMessage(message); });
  bus_->Subscribe(pubsub::TopicEndpointActivity, events_);
  return Error();
}

Error Updater::Close() {
  // Both wakeups are stopped before the joins so that threads blocked in them return at once;
  // joining first could wait out a whole poll or report period.
  stop_.Stop();
  send_.Stop();
  listener_.Stop();
  if (poll_thread_.joinable()) poll_thread_.join();
  if (sender_thread_.joinable()) sender_thread_.join();
  return Error();
}

Duration Updater::PollFrequency() const {
  // An unset variable reads as the hour default.
  auto [period, set] = pollFrequency_.GetE();
  if (!set) return 1h;
  // For example, "0s" logs the warning and yields 1h, so a zero or negative period cannot spin the
  // loop.
  if (period <= Duration::zero()) {
    log_.Warning("clients.ota.poll_frequency of %v is not above zero: polling every 1h0m0s", period);
    return 1h;
  }
  return period;
}

std::optional<std::string> Updater::DownloadFolder() const {
  auto [folder, set] = downloadFolder_.GetE();
  // An empty folder would put the packages under "/".
  if (!set || folder.empty()) return std::nullopt;
  return folder;
}

std::vector<std::shared_ptr<acquisition::Endpoint>> Updater::AllEndpoints() const {
  std::vector<std::shared_ptr<acquisition::Endpoint>> endpoints;
  for (const auto& device : node_.devices()) {
    // Endpoints in device order, then in each device's own order; moving out of the returned
    // vector leaves the device's list untouched.
    for (auto& endpoint : device->Endpoints()) endpoints.push_back(std::move(endpoint));
  }
  return endpoints;
}

// Firmware rules require the manifest to name the hardware revision and turn off the
// bad-manifest-ends check; node image rules do the reverse.
PackageRules Updater::Rules(const std::string& image_suffix, const std::string& hw_revision, const std::string& version,
                            bool firmware) const {
  PackageRules rules;
  rules.image_suffix = image_suffix;
  rules.hw_revision = hw_revision;
  rules.version = version;
  rules.manifest_names_hw_revision = firmware;
  rules.bad_manifest_ends_check = !firmware;
  // Null when no signing key is configured.
  rules.key = key_;
  return rules;
}

void Updater::PollLoop() {
  using Clock = std::chrono::steady_clock;
  Duration period = PollFrequency();
  // next_tick is an absolute time, so the length of a cycle does not shift the schedule.
  Clock::time_point next_tick = Clock::now() + period;
  for (;;) {
    if (maxDelay_ > 0) {
      // A fresh random delay is drawn before each cycle, in whole units of max_delay_unit.
      Duration delay = options_.max_delay_unit * utils::Random(0, maxDelay_);
      if (stop_.WaitFor(delay) == Wakeup::Why::kStopped) return;
    }
    if (stop_.stopped()) return;
    PollCycle();
    if (options_.cycle_done) options_.cycle_done();
    // Once a resumed download has been cut again, the period becomes resumed_poll_period for every
    // later cycle, and the schedule restarts from now.
    if (slow_down_) {
      slow_down_ = false;
      period = options_.resumed_poll_period;
      next_tick = Clock::now() + period;
    }
    Clock::time_point now = Clock::now();
    if (now >= next_tick) {
      // The tick that fell during the cycle starts the next one at once; any others are lost.
      while (next_tick <= now) next_tick += period;
      continue;
    }
    if (stop_.WaitFor(next_tick - now) == Wakeup::Why::kStopped) return;
    // The tick just waited for is consumed, so the next wait targets the following one.
    next_tick += period;
  }
}

void Updater::PollCycle() {
  std::optional<std::string> folder = DownloadFolder();
  if (folder) {
    // A folder that fails the check skips the whole cycle, endpoint firmware included.
    if (Error err = CheckPrivateFolderIfPresent(*folder); !err.ok()) {
      log_.Error("refusing the ota download folder, no updates this cycle: %s", err);
      return;
    }
  }
  UpdateEndpointFirmware(folder);
  // A Close that arrives during the firmware step skips the node image step.
  if (stop_.stopped()) return;
  UpdateNodeImage(folder);
}

}  // namespace tyvo::updater
