// The engine's transport on a node: the GATT socket transport through BlueZ, fed into the
// engine's receive queue and the endpoint's stats queue.
#pragma once

#include <string>

#include "libtyvo/src/socket.h"
#include "libtyvo/src/transport.h"

namespace tyvo::transport {

class GattTransport final : public Transport {
 public:
  GattTransport(std::string rd_char_object_path, std::string wr_char_object_path, socket::SocketTimeouts timeouts = {})
      : socket_(std::move(rd_char_object_path), std::move(wr_char_object_path), timeouts) {}

  void write(std::span<const uint8_t> data) override { socket_.write(data); }
  void run(ChunkTx tx, StatsTx stats_tx) override;

 private:
  socket::Socket socket_;
};

}  // namespace tyvo::transport
