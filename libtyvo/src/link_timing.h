// The waits and intervals of the adapter and endpoint threads. Production uses the defaults;
// tests shorten them for the whole process with set_link_timing before they create objects.
#pragma once

#include <chrono>
#include <string>

namespace tyvo::link_timing {

using std::chrono::milliseconds;

struct LinkTiming {
  milliseconds event_idle{1000};       // an event pass ends after this long without a message
  milliseconds bus_call{1000};         // property reads, lookups, RemoveDevice
  milliseconds connect_call{2000};     // Device1.Connect and Adapter1.ConnectDevice
  milliseconds disconnect_call{5000};  // Device1.Disconnect
  milliseconds power_on_call{10000};   // setting the adapter's Powered
  milliseconds connect_failure_pause{2000};
  milliseconds add_device_interval{61000};
  milliseconds add_device_failure_pause{60000};
};

LinkTiming current();
void set_link_timing(const LinkTiming& timing);

// Where the endpoints' lock files live; "/tmp" unless a test points it elsewhere.
std::string lock_directory();
void set_lock_directory(const std::string& directory);

}  // namespace tyvo::link_timing
