// The JSON forms of the window: the stored window (both ways) and the published results.
//
// Stored: {"NearbyDevices":{"<addr>":{"Addr":..,"AverageRssi":..,"RssiBucketGoodSignal":..,
// "RssiBucketMediumSignal":..,"RssiBucketLowSignal":..,"Timestamp":..}},"StartTime":"<RFC 3339>"}
#pragma once

#include <string>
#include <string_view>

#include "agent/components/scanner/time_window.h"
#include "libs/base/error.h"

namespace tyvo::scanner {

std::string EncodeWindow(const WindowContents& window);

// Reads a stored window into `window`, keeping what could be decoded when a part is wrong (the
// first such error is returned): a field of the wrong type is left zero, an entry with a
// negative count or an average that is not a finite 32-bit number is dropped. "null" for the
// whole value, the map or an entry counts as empty; the start time may carry any zone offset.
Error DecodeWindow(std::string_view text, WindowContents& window);

// The published array: one object per address with "addr", "rssi" (the mean truncated toward
// zero), "rssi_bucket_0-50", "rssi_bucket_50-75", "rssi_bucket_75-100" and "timestamp";
// "[]" for an empty window.
std::string EncodeResults(const NearbyDevices& devices);

// The results as the debug line shows them: "[{addr rssi good medium low timestamp} ...]".
std::string ResultsText(const NearbyDevices& devices);

}  // namespace tyvo::scanner
