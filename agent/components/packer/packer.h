// The packer ("sample packer"): gathers the samples published on topic 4 into buckets (one
// endpoint, close together in time, one sample per sensor) and the buckets of different
// endpoints into groups; a group whose buckets are all complete, or that has waited for the
// session grace, becomes one session package in the storage queue "session_upload".
//
// Two tasks. The intake stores every sample under a key of its own in bucket "packer" and
// only then accepts it, so the collector may delete it from the endpoint; it never waits for
// the loop, so a long tick never makes the bus drop a sample. The loop files the stored
// samples into buckets and groups, and every tick (60 s) dispatches the groups that are due and
// saves the index (groups, bucket keys and times, the sample key of each sensor) under "state".
// At start the index and the samples are read back; samples stored after the last save are
// filed again in their arrival order, so a kill between two ticks loses nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/application/component.h"
#include "agent/components/packer/affinity_grouper.h"
#include "agent/components/packer/buffers/session_package.h"
#include "agent/components/packer/sample_bucket.h"
#include "agent/components/packer/saved_state.h"
#include "agent/pubsub/metric_message.h"
#include "agent/pubsub/pubsub.h"
#include "agent/utils/task_set.h"
#include "libs/clients/logging/logger.h"
#include "libs/storage/storage.h"

namespace tyvo::packer {

inline constexpr std::string_view kUploadQueue = "session_upload";

// What the packer asks of the node component.
struct NodeView {
  std::function<std::string()> id;
  std::function<std::string()> version;
  std::function<std::string()> os_version;
  std::function<std::vector<std::shared_ptr<acquisition::Device>>()> devices;
};

struct PackerOptions {
  std::function<TimePoint()> now = [] { return TimePoint(std::chrono::system_clock::now().time_since_epoch()); };
  Duration tick_interval = std::chrono::seconds(60);
  // Samples the bus may hand over while the intake stores the one before.
  std::size_t intake_capacity = 1024;
};

// The packer's duration keys.
struct PackerKeys {
  config::DurationVar session_grace;
  config::DurationVar sample_staleness;       // declared; nothing depends on it
  config::DurationVar max_sensor_distance;    // packer.max_temperature_distance
  config::DurationVar max_endpoint_distance;  // declared; grouping uses no distance
};

// Declares the duration keys in the "packer" view of `root`, with their defaults and usage texts.
PackerKeys DeclarePackerKeys(const config::Config& root);

class Packer final : public application::Component {
 public:
  explicit Packer(NodeView node, PackerOptions options = {});
  ~Packer() override { Close(); }

  // Stops the intake (a sample being stored is finished and filed) and the loop, then saves
  // the index; a save error is logged as "error saving state: %s" and returned.
  Error Close() override;
  std::string ID() const override { return "sample packer"; }
  // Declares the packer.* keys and reads packer.toggle.
  void InitConfiguration(const config::Config& root) override;
  // Restores the saved index and samples, starts the loop and, with packing on, the intake.
  Error Start(clients::Clients& services) override;

  // Runs a tick on the loop now, after filing every sample accepted so far, and returns once
  // it has ended.
  void TickNow();
  // How many buckets and groups the loop holds (for tests).
  struct HeldCounts {
    std::size_t buckets = 0;
    std::size_t groups = 0;

    friend bool operator==(const HeldCounts&, const HeldCounts&) = default;
  };
  HeldCounts Held() const { return {held_buckets_, held_groups_}; }

 private:
  // Intake task (intake.cpp).
  void Intake();
  void Take(const pubsub::MessagePtr& message);

  // Loop task.
  void Loop();
  void File(HeldSample sample);
  void Tick();
  // Full: every endpoint has a bucket in the group and each is complete or expired. Partial:
  // the group has waited the session grace.
  enum class Due { kNo, kFull, kPartial };
  Due GroupDue(TimePoint tick, Duration grace, TimePoint time, const AffinityGroup& group) const;
  // Builds and queues the group's package; false when that failed (the group stays).
  bool DispatchGroup(Due due, const AffinityGroup& group) const;
  Error Dispatch(const std::vector<HeldSample>& samples) const;
  std::size_t NumEndpoints() const;
  std::shared_ptr<acquisition::Endpoint> EndpointByID(const std::string& id) const;
  // Publishes the metric from a task of its own, so that the bus never holds a tick.
  void Publish(std::string what, std::string mtype, std::string unit, pubsub::MetricValue value) const;

  // Saved state (saving.cpp).
  void Restore();
  // The stored sample under `key` with its endpoint object; nullopt when it is unreadable
  // (left in storage) or its endpoint is no longer configured (released).
  std::optional<HeldSample> Load(const std::string& key);
  SavedIndex Index() const;
  Error SaveState();
  Error KeepUnreadableAside();

  const NodeView node_;
  const PackerOptions options_;
  logging::Logger log_;
  std::shared_ptr<pubsub::Pubsub> bus_;
  std::shared_ptr<storage::Storage> storage_;
  std::shared_ptr<storage::Queue> upload_queue_;
  std::shared_ptr<pubsub::MessageQueue> subscription_;

  bool toggle_ = false;
  PackerKeys keys_;

  // Owned by the intake once started.
  std::uint64_t next_sequence_ = 0;

  // Owned by the loop once started (and by Start and Close around it).
  BucketMap buckets_;
  AffinityGrouper grouper_;
  std::vector<std::string> released_;            // sample keys to delete after the next save
  std::optional<std::string> unreadable_state_;  // to keep aside before the first save

  std::atomic<std::size_t> held_buckets_ = 0;
  std::atomic<std::size_t> held_groups_ = 0;

  std::mutex mu_;  // guards what follows
  std::condition_variable wake_;
  std::condition_variable ticked_;
  std::deque<HeldSample> inbox_;  // stored and accepted, not yet filed
  std::uint64_t ticks_asked_ = 0;
  std::uint64_t ticks_done_ = 0;
  bool stopping_ = false;
  bool closing_ = false;

  std::mutex close_mu_;
  bool started_ = false;
  bool closed_ = false;
  std::thread intake_;
  std::thread loop_;
  mutable TaskSet publishing_;  // joined by Close after the loop
};

}  // namespace tyvo::packer
