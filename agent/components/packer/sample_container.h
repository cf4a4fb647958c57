// A sample container: the samples of one dispatched group, turned into one session package.
// The samples are put in a fixed order, so the same group always gives the same bytes and the
// dispatcher can recognise a package sent twice by its checksum.
#pragma once

#include <string>
#include <vector>

#include "agent/components/packer/buffers/session_package.h"
#include "agent/components/packer/keys.h"
#include "libs/base/error.h"

namespace tyvo::packer {

// The element at index n/2 of the times sorted earliest first (the later middle one for an
// even count); the epoch for none. The times are taken as the samples carry them, so one
// beyond the range of TimePoint (the zero time, say) keeps its own seconds.
timestamp::Timestamp Median(std::vector<timestamp::Timestamp> times);

// The samples in package order: by endpoint, sensor number, sensor type, time and storage key.
std::vector<HeldSample> InPackageOrder(std::vector<HeldSample> samples);

// The container as logs show it: a JSON array of {EndpointId, SensorNum, SensorType,
// Timestamp, CollectionTime} with one space of indentation.
std::string ContainerText(const std::vector<HeldSample>& samples);

// The package time (the median of every sample's time, samples without endpoint information
// included) and the package bytes.
struct Package {
  timestamp::Timestamp time;
  std::string bytes;
};
Result<Package> BuildPackage(const std::vector<HeldSample>& samples, const session_package::NodeIdentity& node);

}  // namespace tyvo::packer
