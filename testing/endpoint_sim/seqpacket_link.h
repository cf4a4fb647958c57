// A simulated endpoint link over socketpair(AF_UNIX, SOCK_SEQPACKET), for running the
// protocol engine without D-Bus. One packet from the node is one write to the endpoint's
// receive characteristic; one packet from the endpoint is one notification.
//
// `SeqpacketEndpoint` serves an `EndpointSim` on one end. `SeqpacketTransport` is the node's
// side on the other end: it does the work of the GATT transport's thread (writes in pieces of
// 20 bytes, reads of at most the MTU, byte counts on the stats queue, pending input read
// before the next write, waits without a time-out) with packets in place of BlueZ calls.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "libtyvo/src/link_wait.h"
#include "libtyvo/src/transport.h"
#include "testing/endpoint_sim/endpoint_sim.h"

namespace tyvo::testing::sim {

class SeqpacketEndpoint {
 public:
  // Takes over `fd`; tells the endpoint it is connected and serves it on a thread of its own.
  // A `rate` above 0 paces the notifications to that many bytes a second, as a radio link
  // would; 0 sends them as fast as the node reads.
  SeqpacketEndpoint(std::shared_ptr<EndpointSim> sim, int fd, double rate = 0);
  ~SeqpacketEndpoint();

  SeqpacketEndpoint(const SeqpacketEndpoint&) = delete;
  SeqpacketEndpoint& operator=(const SeqpacketEndpoint&) = delete;

  // The link goes down now, as when the endpoint drops it.
  void drop();
  // CPU time of the serving thread so far (the endpoint's share of a run).
  std::chrono::nanoseconds cpu_time() const { return std::chrono::nanoseconds(cpu_ns_.load()); }

 private:
  void serve();

  std::shared_ptr<EndpointSim> sim_;
  int fd_;
  int stop_fd_;
  double rate_;
  std::atomic<int64_t> cpu_ns_{0};
  std::thread thread_;
};

class SeqpacketTransport : public transport::Transport {
 public:
  // Takes over `fd`; `read_size` plays the MTU that AcquireNotify reports.
  SeqpacketTransport(int fd, size_t read_size);
  ~SeqpacketTransport() override;

  void write(std::span<const uint8_t> data) override;
  void run(transport::ChunkTx tx, transport::StatsTx stats_tx) override;

 private:
  void loop(transport::ChunkTx tx, transport::StatsTx stats_tx);
  // Writes what is queued, 20 bytes a packet; false when the link is gone.
  bool write_phase(transport::StatsTx& stats_tx);

  int fd_;
  size_t read_size_;
  std::atomic<bool> running_{false};
  std::mutex outgoing_mutex_;
  bytes::Bytes outgoing_;  // guarded by outgoing_mutex_
  link_wait::Wakeup wakeup_;
  std::thread thread_;
};

struct SimulatedLink {
  std::unique_ptr<SeqpacketTransport> node;
  std::unique_ptr<SeqpacketEndpoint> endpoint;
};

// A connected pair: the node's transport (for the engine) and the served endpoint, paced to
// `rate` bytes a second when it is above 0.
SimulatedLink connect(std::shared_ptr<EndpointSim> sim, size_t read_size = 244, double rate = 0);

}  // namespace tyvo::testing::sim
