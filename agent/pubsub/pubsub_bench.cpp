// Bus throughput and memory.
//  1. One publisher, three prompt subscribers, 100,000 metric messages: deliveries per second.
//  2. A steady publisher with one subscriber that takes a message every 10 ms: resident memory
//     once a second, which levels off because undelivered messages expire after the time-out.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/pubsub/metric_message.h"
#include "agent/pubsub/pubsub.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tyvo::pubsub::MessageQueue;

// Reads the resident size from the "VmRSS:" line, which is given in KiB. stol skips the leading
// spaces and stops before the unit; the result is -1 when no such line is found.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Counts the bus's log lines instead of printing them.
struct CountingLog {
  tyvo::logging::LogCore core;
  std::atomic<long> lines{0};
  CountingLog() {
    // Every line the bus writes through this core is counted. That count is what the reports print
    // as dropped.
    core.SetOutput([this](std::string_view) { ++lines; });
  }
};

void Throughput() {
  constexpr int kMessages = 100'000, kSubscribers = 3;
  CountingLog log;
  // One-second delivery time-out.
  auto bus = tyvo::pubsub::New({1000ms, tyvo::logging::Logger(&log.core)});
  std::atomic<long> received{0};
  std::vector<std::shared_ptr<MessageQueue>> queues;
  std::vector<std::thread> readers;
  for (int s = 0; s < kSubscribers; ++s) {
    // A 1024-message buffer per queue lets deliveries finish without waiting for the reader.
    queues.push_back(std::make_shared<MessageQueue>(1024));
    bus->Subscribe(tyvo::pubsub::TopicMetrics, queues.back());
    // Each reader counts until Receive fails, which happens once Close has closed its queue.
    readers.emplace_back([&, q = queues.back()] {
      while (q->Receive()) ++received;
    });
  }
  const auto start = Clock::now();
  for (int i = 0; i < kMessages; ++i) {
    bus->Publish(tyvo::pubsub::TopicMetrics,
                 tyvo::pubsub::NewMetricMessage("bench", "messages", "gauge", "count", std::int64_t{i}));
  }
  // The time spent publishing is taken apart from the time to deliver, since Publish returns
  // before delivery.
  const auto published = Clock::now();
  while (received + log.lines < kMessages * kSubscribers && Clock::now() - start < 30s) std::this_thread::yield();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Close must come before the joins; otherwise the readers would stay blocked in Receive.
  bus->Close();
  for (auto& t : readers) t.join();
  std::printf("bus: 1 publisher, %d subscribers, %d metric messages\n", kSubscribers, kMessages);
  std::printf("  publish calls      %10.0f per second\n",
              kMessages / std::chrono::duration<double>(published - start).count());
  std::printf("  deliveries         %10.0f per second (%ld delivered, %ld dropped)\n", received / seconds,
              received.load(), log.lines.load());
}

void SlowSubscriberMemory() {
  constexpr int kRate = 50'000;  // messages per second
  constexpr int kSeconds = 5;
  CountingLog log;
  auto bus = tyvo::pubsub::New({1000ms, tyvo::logging::Logger(&log.core)});
  // With capacity 0, each hand-over needs the reader to be waiting in Receive. A reader that
  // sleeps 10 ms between messages takes at most about 100 a second.
  auto slow = std::make_shared<MessageQueue>(0);
  bus->Subscribe(tyvo::pubsub::TopicMetrics, slow);
  std::atomic<long> taken{0};
  std::thread reader([&] {
    while (slow->Receive()) {
      ++taken;
      std::this_thread::sleep_for(10ms);
    }
  });
  std::printf("bus: 1 subscriber taking one message per 10 ms, %d messages per second published\n", kRate);
  std::printf("  start              %8ld KiB resident\n", ResidentKiB());
  const auto start = Clock::now();
  long sent = 0;
  for (int second = 1; second <= kSeconds; ++second) {
    while (Clock::now() - start < std::chrono::seconds(second)) {
      // Due count is elapsed seconds times the rate: for example 0.5 s gives 25,000. The loop
      // publishes the shortfall, so messages go out in bursts about every millisecond.
      const long due = static_cast<long>(std::chrono::duration<double>(Clock::now() - start).count() * kRate);
      for (; sent < due; ++sent) {
        bus->Publish(tyvo::pubsub::TopicMetrics,
                     tyvo::pubsub::NewMetricMessage("bench", "slow", "gauge", "count", std::int64_t{sent}));
      }
      std::this_thread::sleep_for(1ms);
    }
    // Printed once a second so that resident memory can be read against the number of messages
    // published, taken and dropped.
    std::printf("  after %d s          %8ld KiB resident (%ld published, %ld taken, %ld dropped)\n", second,
                ResidentKiB(), sent, taken.load(), log.lines.load());
  }
  // Close ends the sleeping reader's Receive loop, so the join returns.
  bus->Close();
  reader.join();
}

}  // namespace

int main() {
  Throughput();
  SlowSubscriberMemory();
  return 0;
}
