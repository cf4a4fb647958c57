#include "libtyvo/src/gatt_transport.h"

#include <memory>

namespace tyvo::transport {

void GattTransport::run(ChunkTx tx, StatsTx stats_tx) {
  // The socket thread holds the only copies of both sending ends, so the engine's receive
  // queue closes when that thread ends.
  auto chunks = std::make_shared<ChunkTx>(std::move(tx));
  auto stats = std::make_shared<StatsTx>(std::move(stats_tx));
  socket::StatsSender counts{
      [stats](uint32_t n) { stats->try_send(endpoint::BytesReceived{n}); },
      [stats](uint32_t n) { stats->try_send(endpoint::BytesSent{n}); },
  };
  socket_.run([chunks](std::vector<uint8_t> chunk) { return chunks->send(std::move(chunk)); }, std::move(counts));
}

}  // namespace tyvo::transport
