// Asking the dispatcher whether the node's VPN tunnel is to run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/config/config.h"
#include "libs/base/error.h"
#include "libs/clients/http/http_client.h"
#include "tunnelgate/kv_log.h"

namespace tyvo::tunnelgate {

// "%s%s": the prefix immediately followed by the path.
std::string GetPath(std::string_view prefix, std::string_view path);

// Sends `request` with "Authorization: SARN-TOKEN <token>" and "Connection: close", within 30 s
// for the whole exchange. Any status but 200 is the error "unexpected response status %v".
Result<http::Response> DoRequest(http::Request request, std::string_view token);

// The "tincEnabled" of the node's device configuration, absent when the configuration holds
// none. `dispatcher` is the view at "clients.iot_dispatcher"; its keys url and token are read.
// A node id of "." or ".." makes no request: it is logged and returned as a request that cannot
// be built.
Result<std::optional<bool>> CheckTincEnabledAgainstDispatcher(const config::Config& dispatcher,
                                                              std::string_view node_id, KvLog& log);

}  // namespace tyvo::tunnelgate
