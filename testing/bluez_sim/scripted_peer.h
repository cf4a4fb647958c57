// An endpoint peer that records what the node writes and answers from a script.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "testing/bluez_sim/endpoint_peer.h"

namespace tyvo::testing {

class ScriptedPeer : public EndpointPeer {
 public:
  // Each write is answered by the next queued list of notifications, if any.
  void answer_next_write_with(std::vector<std::vector<uint8_t>> notifications);

  void on_write(const std::vector<uint8_t>& bytes, EndpointLink& link) override;

  std::vector<std::vector<uint8_t>> writes() const;
  // All written bytes joined in order.
  std::vector<uint8_t> written_bytes() const;
  bool wait_for_bytes(size_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::vector<uint8_t>> writes_;
  std::deque<std::vector<std::vector<uint8_t>>> answers_;
};

}  // namespace tyvo::testing
