// What the packer's tests and benchmark share: a node of scripted endpoints, a clock the test
// moves, sample wrappers, and a storage whose writes can be slowed down or made to fail.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/components/collector/testing/scripted_endpoint.h"
#include "agent/components/packer/packer.h"
#include "libs/base/text.h"
#include "libs/storage/default_queue_storage.h"

namespace tyvo::packer::testing {

using namespace std::chrono_literals;

// The unix time, in seconds, near which the tests stamp their samples.
inline constexpr std::int64_t kT0 = 1700000000;

// Endpoint i is "AA:00:00:00:00:<i+1>" with a vibration sensor 0 and a temperature sensor 1.
class TestNode {
 public:
  // Endpoint IDs come from i+1 split into two hex bytes: endpoint 0 is "AA:00:00:00:00:01",
  // endpoint 255 is "AA:00:00:00:01:00". Every endpoint is added to the one scripted device.
  explicit TestNode(int endpoints) : device_(std::make_shared<collector::testing::ScriptedDevice>(0)) {
    for (int i = 0; i < endpoints; ++i) {
      auto endpoint = std::make_shared<collector::testing::ScriptedEndpoint>(
          Format("AA:00:00:00:%02X:%02X", (i + 1) >> 8, (i + 1) & 0xff),
          std::vector<acquisition::SensorInfo>{{0, acquisition::kSensorVibration, {}},
                                               {1, acquisition::kSensorTemp, {}}});
      endpoints_.push_back(endpoint);
      device_->Add(endpoint);
    }
  }

  // The device pointer is copied into the lambda, so the view keeps the device alive after the
  // TestNode is gone; the node's ID and versions are fixed strings.
  NodeView View() const {
    auto device = device_;
    return NodeView{[] { return std::string("node-7"); }, [] { return std::string("2.4.1"); },
                    [] { return std::string("Linux 5.15"); },
                    [device] { return std::vector<std::shared_ptr<acquisition::Device>>{device}; }};
  }

  std::string Id(int endpoint) const { return endpoints_.at(endpoint)->ID(); }

  // A sample of `sensor` (0 vibration, 1 temperature) taken at `unix_seconds`.
  std::shared_ptr<acquisition::SampleWrapper> Wrapper(int endpoint, int sensor, std::int64_t unix_seconds,
                                                      std::size_t size = 64) const {
    acquisition::Sample s;
    s.Sensor = sensor;
    s.Type = sensor == 0 ? acquisition::kSensorVibration : acquisition::kSensorTemp;
    // Sample time carries 250 nanoseconds past the second, and collection time is set 5 seconds
    // after it.
    s.Time = timestamp::Timestamp::FromUnix(unix_seconds, 250);
    s.Freq = 20833;
    s.Data.resize(size);
    // Bytes depend on index, time and sensor: at kT0, a multiple of 256, sensor 0 gives 0, 7, 14
    // and so on while sensor 1 starts at 1, so samples of different sensors or seconds differ.
    for (std::size_t i = 0; i < size; ++i)
      s.Data[i] = static_cast<std::uint8_t>((i * 7 + unix_seconds + sensor) & 0xff);
    auto w = std::make_shared<acquisition::SampleWrapper>();
    w->Sample = std::make_shared<const acquisition::Sample>(std::move(s));
    w->Endpoint = endpoints_.at(endpoint);
    w->EndpointId = endpoints_.at(endpoint)->ID();
    w->EndpointInfo = std::make_shared<const acquisition::EndpointInfo>(endpoints_.at(endpoint)->Info().value());
    w->CollectionTime = timestamp::Timestamp::FromUnix(unix_seconds + 5);
    return w;
  }

 private:
  std::shared_ptr<collector::testing::ScriptedDevice> device_;
  std::vector<std::shared_ptr<collector::testing::ScriptedEndpoint>> endpoints_;
};

// A clock that stands still until the test moves it.
class TestClock {
 public:
  // Keeps nanoseconds since the unix epoch in an atomic, so the test can advance it while the
  // packer's tasks read it; kT0 gives 1.7e18, within the int64 range.
  explicit TestClock(std::int64_t unix_seconds) : ns_(unix_seconds * 1'000'000'000) {}
  TimePoint Now() const { return TimePoint(Duration(ns_.load())); }
  void Advance(Duration d) { ns_ += d.count(); }
  // The function captures this, so the clock must outlive every holder of it.
  std::function<TimePoint()> Fn() {
    return [this] { return Now(); };
  }

 private:
  std::atomic<std::int64_t> ns_;
};

// A storage that passes everything on, with hooks before record writes and before appends to
// the queue "session_upload"; a hook's error is returned instead of writing.
class HookedStorage final : public storage::DefaultQueueStorage {
 public:
  explicit HookedStorage(std::shared_ptr<storage::Storage> inner) : inner_(std::move(inner)) {}

  using PutHook = std::function<Error(std::string_view bucket, std::string_view key)>;
  // The hooks may be changed while the packer's tasks call the store.
  void SetBeforePut(PutHook hook) {
    std::lock_guard lock(hooks_mu_);
    before_put_ = std::move(hook);
  }
  void SetBeforeUploadEnqueue(std::function<void()> hook) {
    std::lock_guard lock(hooks_mu_);
    before_upload_enqueue_ = std::move(hook);
  }

  Error Close() override { return inner_->Close(); }
  Result<std::string> Get(std::string_view bucket, std::string_view key) override { return inner_->Get(bucket, key); }
  std::shared_ptr<storage::Queue> GetQueue(std::string_view name) override {
    auto queue = inner_->GetQueue(name);
    if (name != kUploadQueue) return queue;
    // The queue hook reads the current before_upload_enqueue_ on each enqueue, so a hook set later
    // also applies to queues returned earlier; the lambda captures this, so the storage must
    // outlive those queues. Other queues are returned unwrapped.
    return std::make_shared<HookedQueue>(queue, [this] {
      std::function<void()> hook;
      {
        std::lock_guard lock(hooks_mu_);
        hook = before_upload_enqueue_;
      }
      if (hook) hook();
    });
  }
  Error Migrate(Storage& target) override { return inner_->Migrate(target); }
  // The hook is copied under the mutex and called outside it, so a hook may replace the hooks, or
  // block, without holding the lock. A hook's error is returned and the value is never written to
  // inner_.
  Error Put(std::string_view bucket, std::string_view key, std::string_view value) override {
    PutHook hook;
    {
      std::lock_guard lock(hooks_mu_);
      hook = before_put_;
    }
    if (hook) {
      if (Error e = hook(bucket, key); !e.ok()) return e;
    }
    return inner_->Put(bucket, key, value);
  }
  Error Delete(std::string_view bucket, std::string_view key) override { return inner_->Delete(bucket, key); }
  Result<std::vector<std::string>> Keys(std::string_view bucket) override { return inner_->Keys(bucket); }

 protected:
  // The storage's own queue is inner_ itself, so it bypasses the upload-enqueue hook.
  storage::Queue& default_queue() override { return *inner_; }

 private:
  class HookedQueue final : public storage::Queue {
   public:
    HookedQueue(std::shared_ptr<storage::Queue> inner, std::function<void()> hook)
        : inner_(std::move(inner)), hook_(std::move(hook)) {}
    // The hook returns nothing, so it can delay an enqueue but not fail it; it runs before the
    // value reaches inner_.
    Error Enqueue(std::string_view value) override {
      hook_();
      return inner_->Enqueue(value);
    }
    Result<std::optional<std::string>> GetFirst() override { return inner_->GetFirst(); }
    Result<std::optional<std::string>> GetLast() override { return inner_->GetLast(); }
    Result<std::optional<std::string>> Pop() override { return inner_->Pop(); }
    Error RemoveFirst() override { return inner_->RemoveFirst(); }
    Error RemoveLast() override { return inner_->RemoveLast(); }
    Error SetSequence(std::string_view bucket, std::uint64_t sequence) override {
      return inner_->SetSequence(bucket, sequence);
    }

   private:
    std::shared_ptr<storage::Queue> inner_;
    std::function<void()> hook_;
  };

  std::shared_ptr<storage::Storage> inner_;
  // Guards only the two hook fields; calls into inner_ are made without it.
  std::mutex hooks_mu_;
  PutHook before_put_;
  std::function<void()> before_upload_enqueue_;
};

}  // namespace tyvo::packer::testing
