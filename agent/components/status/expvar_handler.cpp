#include "agent/components/status/expvar_handler.h"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "agent/components/status/connection_pool.h"
#include "agent/components/status/process_vars.h"
#include "agent/components/status/single_request_server.h"
#include "agent/utils/net/dial.h"
#include "libs/base/text.h"
#include "libs/json_fields/write.h"

namespace tyvo::status {

namespace {

// A request that would send a body is answered before the body is read: the endpoint serves
// GET only, and an unread body is never buffered.
httplib::Server::HandlerResponse RefuseBodies(const httplib::Request& request, httplib::Response& response) {
  const bool body =
      request.has_header("Transfer-Encoding") || request.get_header_value<std::uint64_t>("Content-Length") > 0;
  if (request.method != "GET" && request.method != "HEAD") {
    response.status = 405;
  } else if (body) {
    response.status = 413;
  } else {
    return httplib::Server::HandlerResponse::Unhandled;
  }
  response.set_header("Connection", "close");
  return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

ExpvarHandler::ExpvarHandler(TextSource node, ExpvarLimits limits)
    : log_(logging::NewContextLogger("expvar handler")), node_(std::move(node)), limits_(limits) {}

ExpvarHandler::~ExpvarHandler() { Close(); }

void ExpvarHandler::InitConfiguration(const config::Config& root) {
  expvar_bind_ = root.V("status.expvar_address").Usage("address for accessing expvars").String();
}

Error ExpvarHandler::Start(clients::Clients&) {
  std::string bind = expvar_bind_.Get();
  if (bind.empty()) return Error("bind address for expvar handler not provided");
  auto address = net::SplitHostPort(bind);
  if (!address.ok()) return Error("listen tcp: " + address.error().message());
  std::optional<int> port = net::PortNumber(address->port);
  if (!port) return Error(Format("listen tcp: address %s: invalid port", bind));
  auto server = std::make_unique<SingleRequestServer>(
      ConnectionTimes{limits_.request_wait, limits_.read_timeout, limits_.write_timeout});
  // Address reuse after a restart, but no port sharing: a port in use must fail the start. An
  // IPv6 socket also takes IPv4 connections, so that "::" covers every address.
  server->set_socket_options([](int socket) {
    int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int domain = 0;
    socklen_t length = sizeof domain;
    if (getsockopt(socket, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 && domain == AF_INET6) {
      int no = 0;
      setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    }
  });
  server->new_task_queue = [limits = limits_, log = log_] {
    return new ConnectionPool(limits.threads, limits.max_waiting, log);
  };
  server->set_read_timeout(limits_.read_timeout);
  server->set_write_timeout(limits_.write_timeout);
  server->set_payload_max_length(0);
  server->set_expect_100_continue_handler([](const httplib::Request&, httplib::Response&) { return 417; });
  server->set_pre_routing_handler(RefuseBodies);
  server->Get("/debug/vars", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(Document(), "application/json; charset=utf-8");
  });
  auto bind_to = [&](const std::string& host) {
    if (*port == 0) return server->bind_to_any_port(host);
    return server->bind_to_port(host, *port) ? *port : -1;
  };
  if (!address->host.empty()) {
    port_ = bind_to(address->host);
  } else {
    // An empty host listens on every address, IPv6 included; a machine without IPv6 gets
    // every IPv4 address.
    port_ = bind_to("::");
    if (port_ < 0) port_ = bind_to("0.0.0.0");
  }
  if (port_ < 0) return Error(Format("listen tcp %s: cannot bind the address", bind));
  log_.Info("expvar handler is listening on %s", bind);
  server_ = std::move(server);
  serving_ = std::thread([server = server_.get()] { server->listen_after_bind(); });
  // Stopping a server that has not begun its loop would be lost, so Start returns only once it runs.
  for (int i = 0; i < 1000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return Error();
}

Error ExpvarHandler::Close() {
  if (!server_) return Error();
  server_->stop();
  if (serving_.joinable()) serving_.join();
  return Error();
}

std::string ExpvarHandler::Document() const {
  using Json = nlohmann::ordered_json;
  Json node;
  std::string text = node_();
  try {
    node = Json::parse(text);
  } catch (const Json::exception&) {
    node = text;  // not JSON: served as a text rather than breaking the document
  }
  Json document = {{"cmdline", CommandLine()}, {"memstats", MemoryStats()}, {"tyvo-node", std::move(node)}};
  return json::Text(document);
}

}  // namespace tyvo::status
