// The connection thread of one endpoint: it brings the link up (asking BlueZ to connect, or
// putting the address on the kernel's auto-connect list), watches the device's signals,
// builds one protocol engine per connection once the data service is resolved, releases it
// when the link drops, and moves the transport's byte counts into the endpoint's counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "libtyvo/btmgmt/address.h"
#include "libtyvo/src/comm.h"
#include "libtyvo/src/conn_mutex.h"
#include "libtyvo/src/endpoint_records.h"
#include "libtyvo/src/transport.h"

namespace tyvo::connection_thread {

inline constexpr const char* DATA_SERVICE_UUID = "00001523-ca77-eca5-6347-d8cb280e2c68";
inline constexpr const char* RECV_CHAR_UUID = "00001524-ca77-eca5-6347-d8cb280e2c68";
inline constexpr const char* SEND_CHAR_UUID = "00001525-ca77-eca5-6347-d8cb280e2c68";

// libdbus-1's text for a call whose reply did not come, in double quotes as dbus::Error
// renders it: after this failure a connection attempt is retried at once.
inline constexpr const char* DBUS_NO_REPLY_ERROR =
    "\"Did not receive a reply. Possible causes include: the remote application did not send a reply, the "
    "message bus security policy blocked the reply, the reply timeout expired, or the network connection "
    "was broken.\"";

// The endpoint's engine slot: empty, or the engine of the current connection.
struct EngineSlot {
  std::mutex mutex;
  std::unique_ptr<comm::Comm> engine;
};

struct SharedStats {
  std::mutex mutex;
  endpoint::EndpointStats stats;
};

struct ConnectionContext {
  std::string ep_object_path;
  uint8_t adapter_id = 0;
  std::string addr;  // upper case
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<const btmgmt::Address> address;
  std::shared_ptr<conn_mutex::ConnMutex> conn_mutex;
  std::shared_ptr<EngineSlot> comm;
  std::shared_ptr<SharedStats> stats;
  transport::StatsTx stats_tx;
  transport::StatsRx stats_rx;
};

// The thread's body; returns when `running` is cleared, when the bus connection is lost
// (after SIGTERM to the process) or when its set-up fails (logged).
void run(ConnectionContext context);

}  // namespace tyvo::connection_thread
