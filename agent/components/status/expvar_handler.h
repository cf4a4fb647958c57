// ExpvarHandler: the optional component "expvar handler". When status.expvar_address is set it
// answers GET "/debug/vars" on that address with the process's diagnostic variables as one
// JSON object: "cmdline", "memstats" and "tyvo-node", the node's statistics. What a client can
// take from it (memory, threads, descriptors, time) is bounded by ExpvarLimits.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "agent/application/component.h"
#include "libs/clients/logging/logger.h"

namespace httplib {
class Server;
}

namespace tyvo::status {

// Gives the node's statistics, a JSON object, anew on every call.
using TextSource = std::function<std::string()>;

// What one client may take from the endpoint. It serves small GET answers only: a request with
// a body is refused before the body is read, each connection carries one request, and a client
// that stops sending is dropped after the read time-out.
struct ExpvarLimits {
  std::chrono::seconds request_wait{5};           // from the connection to the request's first byte
  std::chrono::milliseconds read_timeout{5000};   // each read of a request
  std::chrono::milliseconds write_timeout{5000};  // each write of an answer
  std::size_t threads = 2;                        // connections served at once
  std::size_t max_waiting = 8;                    // accepted connections waiting for a thread
};

class ExpvarHandler final : public application::Component {
 public:
  explicit ExpvarHandler(TextSource node, ExpvarLimits limits = {});
  ~ExpvarHandler() override;

  // Stops listening; the serving thread ends.
  Error Close() override;
  std::string ID() const override { return "expvar handler"; }
  // Declares status.expvar_address.
  void InitConfiguration(const config::Config& root) override;
  // Listens on the address ("host:port", ":port" for every interface, "[v6]:port") and serves
  // in a thread of its own. Fails without an address or when the address cannot be bound.
  Error Start(clients::Clients& services) override;

  // The port listened on, once started (useful with port 0).
  int Port() const { return port_; }

 private:
  // The document served at "/debug/vars".
  std::string Document() const;

  logging::Logger log_;
  std::unique_ptr<httplib::Server> server_;
  config::StringVar expvar_bind_;
  TextSource node_;
  ExpvarLimits limits_;
  std::thread serving_;
  int port_ = 0;
};

}  // namespace tyvo::status
