/*
 * Runs the packer's lifecycle and its loop task. Start restores the saved index before the loop
 * thread exists, and starts the intake only when packer.toggle is on. Close stops the intake, then
 * the loop, then saves. The loop takes the inbox under mu_ and files it without the lock. On each
 * tick it finds the due groups and builds their packages in parallel tasks. Only after every task
 * has joined does it remove the dispatched groups and buckets and save the state.
 */
#include "agent/components/packer/packer.h"

#include "agent/components/packer/sample_container.h"
#include "agent/pubsub/metric_message.h"
#include "libs/base/text.h"

namespace tyvo::packer {

using namespace std::chrono_literals;

// The subscription queue exists from construction, so Start and Close can use it whatever the
// toggle says; intake_capacity bounds how many samples wait in it.
Packer::Packer(NodeView node, PackerOptions options)
    : node_(std::move(node)),
      options_(std::move(options)),
      log_(logging::NewContextLogger("packer")),
      subscription_(std::make_shared<pubsub::MessageQueue>(options_.intake_capacity)) {}

// Defaults: grace 2 h, staleness 1 h, both distances 60 s. File and Tick call Get on each use
// rather than caching the values.
PackerKeys DeclarePackerKeys(const config::Config& root) {
  config::Config packer = root.WithKeySuffix("packer");
  PackerKeys keys;
  keys.session_grace =
      packer.V("session_grace").Default(Duration(2h)).Usage("session container grace period").Duration();
  keys.sample_staleness = packer.V("sample_staleness")
                              .Default(Duration(1h))
                              .Usage("filter samples with timestamp less then (now-<val>)")
                              .Duration();
  keys.max_sensor_distance =
      packer.V("max_temperature_distance")
          .Default(Duration(60s))
          .Usage("max temporal distance between a temperature sample and the other samples from the same endpoint")
          .Duration();
  keys.max_endpoint_distance = packer.V("max_endpoint_distance")
                                   .Default(Duration(60s))
                                   .Usage("max temporal distance between sample groups of two endpoints")
                                   .Duration();
  return keys;
}

void Packer::InitConfiguration(const config::Config& root) {
  keys_ = DeclarePackerKeys(root);
  // The toggle defaults to false; without packer.toggle the intake never starts, and no new sample
  // is filed.
  toggle_ = root.WithKeySuffix("packer").V("toggle").Default(false).Bool().Get();
}

Error Packer::Start(clients::Clients& services) {
  std::lock_guard close_lock(close_mu_);
  // A second Start returns success and does nothing; close_mu_ keeps Start and Close from
  // interleaving.
  if (started_) return Error();
  bus_ = services.Pubsub();
  storage_ = services.Storage();
  // Failing here leaves started_ false, so Close returns at once and no thread exists to join.
  if (storage_ == nullptr) return Error("packer: storage is not open");
  upload_queue_ = storage_->GetQueue(kUploadQueue);
  // Restore runs before the loop thread exists, so it fills buckets_ and grouper_ without locking.
  Restore();
  started_ = true;
  // The loop runs even with packing off, so restored groups still become due and are dispatched.
  loop_ = std::thread([this] { Loop(); });
  if (!toggle_) {
    log_.Info("samples consumption by packer is disabled by configuration");
    return Error();
  }
  // The intake runs before Subscribe, so the queue is drained from the first delivery; Subscribe's
  // error is returned with both threads running.
  intake_ = std::thread([this] { Intake(); });
  return bus_->Subscribe(pubsub::TopicSamples, subscription_);
}

Error Packer::Close() {
  std::lock_guard close_lock(close_mu_);
  if (!started_ || closed_) return Error();
  closed_ = true;
  {
    // Set before the queue is closed, so the intake's end of queue is not logged as a warning.
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  subscription_->Close();
  // The intake must end before stopping_ is set: the loop's final pass files whatever is then in
  // the inbox and exits.
  if (intake_.joinable()) intake_.join();
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  loop_.join();
  publishing_.JoinAll();
  // Saved after the loop has returned, so nothing changes the index while it is read.
  Error saved = SaveState();
  if (!saved.ok()) log_.Info("error saving state: %s", saved);
  return saved;
}

void Packer::TickNow() {
  std::unique_lock lock(mu_);
  // Each request takes the next number. The wait ends once the loop records a tick at or past that
  // number, or on stop, so TickNow cannot hang past Close.
  const std::uint64_t asked = ++ticks_asked_;
  wake_.notify_all();
  ticked_.wait(lock, [&] { return ticks_done_ >= asked || stopping_; });
}

void Packer::Loop() {
  auto next_tick = std::chrono::steady_clock::now() + options_.tick_interval;
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait_until(lock, next_tick, [&] { return stopping_ || !inbox_.empty() || ticks_asked_ > ticks_done_; });
    std::deque<HeldSample> arrived;
    // Swapping under the lock and filing outside it keeps Take's push short, even while a tick
    // runs.
    arrived.swap(inbox_);
    // Captured together with the inbox, so a tick requested later waits for a later pass, which
    // files that request's samples first.
    const std::uint64_t asked = ticks_asked_;
    const bool tick = asked > ticks_done_ || std::chrono::steady_clock::now() >= next_tick;
    const bool stop = stopping_;
    lock.unlock();
    for (HeldSample& sample : arrived) File(std::move(sample));
    // On the stopping pass the last arrivals are filed but no tick runs; Close saves them.
    if (tick && !stop) {
      Tick();
      // The interval counts from the end of the tick, so a long tick delays the next one.
      next_tick = std::chrono::steady_clock::now() + options_.tick_interval;
    }
    // Atomic copies for Held, which other threads read.
    held_buckets_ = buckets_.size();
    held_groups_ = grouper_.Groups().size();
    lock.lock();
    // ticks_done_ only grows; every waiter is woken after each pass and rechecks its own number.
    if (tick) ticks_done_ = std::max(ticks_done_, asked);
    ticked_.notify_all();
    if (stop) return;
  }
}

void Packer::File(HeldSample held) {
  const TimePoint now = options_.now();
  const BucketKey key{held.wrapper->EndpointId, SampleTime(held.sample())};
  // GetBucket picks an existing bucket of the endpoint within max_sensor_distance whose sensor is
  // free, or opens one keyed by this sample; only a new bucket is matched into a group.
  auto [bucket, created] = GetBucket(buckets_, key, SensorKeyOf(held.sample()), keys_.session_grace.Get(),
                                     keys_.max_sensor_distance.Get(), now);
  if (created) grouper_.Match(key, now);
  const std::string storage_key = held.storage_key;
  // The key is copied first because held is moved into Add; a sample refused for an occupied
  // sensor has its key released.
  if (!bucket->Add(std::move(held), now)) released_.push_back(storage_key);
}

void Packer::Tick() {
  const TimePoint now = options_.now();
  const Duration grace = keys_.session_grace.Get();
  // Which groups are due is quick to tell; building a package is not, so each due group is
  // built by a task of its own. The tasks only read the buckets and groups; nothing changes
  // until all of them ended.
  struct DueGroup {
    TimePoint time;
    AffinityGroup group;
    Due due;
  };
  std::vector<DueGroup> due;
  for (TimePoint time : grouper_.Keys()) {
    const AffinityGroup& group = grouper_.Groups().at(time);
    // The group is copied, because RemoveGroup below drops the grouper's own entry.
    if (Due d = GroupDue(now, grace, time, group); d != Due::kNo) due.push_back({time, group, d});
  }
  // Uses char rather than bool: vector<bool> packs elements into shared bits, so concurrent writes
  // from the tasks would race.
  std::vector<char> dispatched(due.size(), 0);
  std::vector<std::thread> tasks;
  for (std::size_t i = 0; i < due.size(); ++i) {
    // Each task writes only its own slot; the reference captures stay valid until the joins below.
    tasks.emplace_back([&, i] { dispatched[i] = DispatchGroup(due[i].due, due[i].group); });
  }
  for (std::thread& task : tasks) task.join();

  for (std::size_t i = 0; i < due.size(); ++i) {
    // A group that failed keeps its buckets and is tried again on the next tick.
    if (!dispatched[i]) continue;
    for (const BucketKey& key : due[i].group) {
      auto bucket = buckets_.find(key);
      if (bucket == buckets_.end()) continue;
      for (const auto& [sensor, held] : bucket->second.Samples()) released_.push_back(held.storage_key);
      buckets_.erase(bucket);
    }
    grouper_.RemoveGroup(due[i].time);
  }
  Publish("bucket_groups", "gauge", "grp", static_cast<std::int64_t>(grouper_.Groups().size()));
  // A save error is only logged; the next tick saves again.
  if (Error saved = SaveState(); !saved.ok()) log_.Info("error saving state: %s", saved);
}

Packer::Due Packer::GroupDue(TimePoint tick, Duration grace, TimePoint time, const AffinityGroup& group) const {
  // Example: group time 10:00, grace 2 h, tick at 12:00 gives kPartial whatever its buckets hold.
  if (Later(time, grace) <= tick) return Due::kPartial;
  const bool debug = log_.Enabled(logging::Level::kDebug);
  if (debug) log_.Debug("bucket group %s has not expired", GroupText(group));
  // Counts the endpoints of the devices configured at this tick, so a new endpoint holds groups
  // back until each has its bucket or the grace has passed.
  const std::size_t endpoints = NumEndpoints();
  if (group.size() < endpoints) {
    log_.Debug(
        "bucket group contains samples"
        "from %d/%d endpoints",
        group.size(), endpoints);
    return Due::kNo;
  }
  for (const BucketKey& key : group) {
    auto bucket = buckets_.find(key);
    // A bucket missing from buckets_ holds the group back until the grace makes it partial.
    if (bucket == buckets_.end() || (!bucket->second.Complete() && !bucket->second.Expired(tick))) {
      if (debug) log_.Debug("bucket %s is not complete or expired", key.String());
      return Due::kNo;
    }
  }
  return Due::kFull;
}

bool Packer::DispatchGroup(Due due, const AffinityGroup& group) const {
  // Published before the build, so the count includes attempts that fail.
  Publish(due == Due::kPartial ? "partial_containers" : "full_containers", "gauge", "cntr", std::string("+1"));
  log_.Info("bucket group %s is complete or expired", GroupText(group));
  std::vector<HeldSample> samples;
  for (const BucketKey& key : group) {
    auto bucket = buckets_.find(key);
    if (bucket == buckets_.end()) continue;
    // Gathered in group order, then in each bucket's sensor order, before InPackageOrder arranges
    // them.
    for (const auto& [sensor, held] : bucket->second.Samples()) samples.push_back(held);
  }
  if (Error err = Dispatch(InPackageOrder(std::move(samples))); !err.ok()) {
    log_.Info("error dispatching container: %s", err);
    return false;
  }
  return true;
}

Error Packer::Dispatch(const std::vector<HeldSample>& samples) const {
  // The node's identity is read at dispatch time, not at start.
  Result<Package> package = BuildPackage(samples, {node_.id(), node_.version(), node_.os_version()});
  if (!package.ok()) return package.error();
  log_.Info("disptaching %s with timestamp %s", ContainerText(samples), package->time.String());
  // Only the package bytes are queued; success lets Tick release the group's samples.
  return upload_queue_->Enqueue(package->bytes);
}

std::size_t Packer::NumEndpoints() const {
  std::size_t n = 0;
  for (const auto& device : node_.devices()) n += device->Endpoints().size();
  return n;
}

std::shared_ptr<acquisition::Endpoint> Packer::EndpointByID(const std::string& id) const {
  for (const auto& device : node_.devices()) {
    for (const auto& endpoint : device->Endpoints()) {
      // Returns the first endpoint with this id across all devices; nullptr when none matches.
      if (endpoint->ID() == id) return endpoint;
    }
  }
  return nullptr;
}

void Packer::Publish(std::string what, std::string mtype, std::string unit, pubsub::MetricValue value) const {
  auto metric = std::make_shared<const pubsub::MetricMessage>(
      pubsub::MetricFields{"packer", std::move(what), std::move(mtype), std::move(unit), std::move(value), {}});
  // The task holds its own copies of bus_ and the metric, so it needs no lock and no tick locals.
  publishing_.Spawn([bus = bus_, metric = std::move(metric)] { bus->Publish(pubsub::TopicMetrics, metric); });
}

}  // namespace tyvo::packer
