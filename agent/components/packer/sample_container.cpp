/*
 * Turns the held samples of one group into a session package and a log text. InPackageOrder fixes
 * their order by a full ranking so equal inputs give equal bytes. BuildPackage takes the median
 * sample time as the package time and hands the entries to the session-package serializer.
 * ContainerText gives the readable JSON form.
 */
#include "agent/components/packer/sample_container.h"

#include <algorithm>
#include <functional>
#include <tuple>

#include <nlohmann/json.hpp>

#include "libs/base/rfc3339.h"
#include "libs/json_fields/write.h"

namespace tyvo::packer {

timestamp::Timestamp Median(std::vector<timestamp::Timestamp> times) {
  if (times.empty()) return timestamp::Timestamp(TimePoint());
  // Sorted by Unix seconds and nanoseconds rather than by TimePoint, so times outside TimePoint's
  // range still order correctly. Example: times kT0, +20, +100, +120 give index 4 / 2 = 2, which
  // is +100.
  std::sort(times.begin(), times.end(), [](const timestamp::Timestamp& a, const timestamp::Timestamp& b) {
    return std::make_tuple(a.Unix(), a.Nanosecond()) < std::make_tuple(b.Unix(), b.Nanosecond());
  });
  return times[times.size() / 2];
}

std::vector<HeldSample> InPackageOrder(std::vector<HeldSample> samples) {
  auto rank = [](const HeldSample& h) {
    const acquisition::Sample& s = h.sample();
    // The storage key breaks every remaining tie, so the order does not depend on the input order.
    // cref compares the strings without copying them.
    return std::make_tuple(std::cref(h.wrapper->EndpointId), s.Sensor, s.Type.code, s.Time.Time(),
                           std::cref(h.storage_key));
  };
  std::sort(samples.begin(), samples.end(),
            [&](const HeldSample& a, const HeldSample& b) { return rank(a) < rank(b); });
  return samples;
}

std::string ContainerText(const std::vector<HeldSample>& samples) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const HeldSample& h : samples) {
    const acquisition::Sample& s = h.sample();
    const auto& endpoint = h.wrapper->Endpoint;
    // Uses the endpoint's own ID when an endpoint object is attached, else the ID the wrapper
    // carries.
    list.push_back({{"EndpointId", endpoint ? endpoint->ID() : h.wrapper->EndpointId},
                    {"SensorNum", s.Sensor},
                    {"SensorType", s.Type.String()},
                    {"Timestamp", FormatRfc3339Local(s.Time.Time(), Fraction::kTrimmed)},
                    {"CollectionTime", FormatRfc3339Local(h.wrapper->CollectionTime.Time(), Fraction::kTrimmed)}});
  }
  Result<std::string> text = json::StrictText(list, 1);
  return text.ok() ? std::move(*text) : "";  // "" for a text that is no valid UTF-8
}

Result<Package> BuildPackage(const std::vector<HeldSample>& samples, const session_package::NodeIdentity& node) {
  std::vector<timestamp::Timestamp> times;
  std::vector<session_package::PackageSample> entries;
  for (const HeldSample& h : samples) {
    times.push_back(h.sample().Time);
    const auto& endpoint = h.wrapper->Endpoint;
    // A sample without an endpoint object is packed with endpoint number 0.
    entries.push_back({h.wrapper->EndpointId, endpoint ? endpoint->Num() : 0, h.wrapper->Sample.get(),
                       h.wrapper->EndpointInfo.get()});
  }
  Package package{Median(std::move(times)), {}};
  Result<std::string> bytes = session_package::Serialize(entries, node, package.time);
  // A serialization error is returned as is, with no partial package.
  if (!bytes.ok()) return bytes.error();
  package.bytes = std::move(*bytes);
  return package;
}

}  // namespace tyvo::packer
