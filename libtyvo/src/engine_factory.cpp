/*
 * Builds the protocol engine of one connection. A socket-backed transport is handed to comm::Comm
 * together with the stats channel. SocketTransport passes writes straight to the socket. Its run
 * hands the socket's loop a chunk callback and a pair of byte-count callbacks, which report into
 * the stats channel as BytesReceived and BytesSent.
 */
#include "engine_factory.h"

#include "socket.h"

namespace tyvo::engine_factory {
namespace {

class SocketTransport final : public transport::Transport {
 public:
  SocketTransport(std::string rd, std::string wr) : socket_(std::move(rd), std::move(wr)) {}

  void write(std::span<const uint8_t> data) override { socket_.write(data); }
  void run(transport::ChunkTx tx, transport::StatsTx stats_tx) override {
    // Held in shared pointers so that each copy of a callback reaches the same channel.
    auto chunks = std::make_shared<transport::ChunkTx>(std::move(tx));
    auto stats = std::make_shared<transport::StatsTx>(std::move(stats_tx));
    // Counts go out with try_send, while chunks go out with send, whose result is returned to the
    // socket's loop.
    socket::StatsSender counts{
        [stats](uint32_t n) { stats->try_send(endpoint::BytesReceived{n}); },
        [stats](uint32_t n) { stats->try_send(endpoint::BytesSent{n}); },
    };
    socket_.run([chunks](std::vector<uint8_t> chunk) { return chunks->send(std::move(chunk)); }, std::move(counts));
  }

 private:
  socket::Socket socket_;
};

}  // namespace

std::unique_ptr<comm::Comm> make_engine(std::string rd_char_object_path, std::string wr_char_object_path,
                                        transport::StatsTx stats_tx) {
  return std::make_unique<comm::Comm>(
      std::make_unique<SocketTransport>(std::move(rd_char_object_path), std::move(wr_char_object_path)),
      std::move(stats_tx));
}

}  // namespace tyvo::engine_factory
