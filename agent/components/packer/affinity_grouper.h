// The affinity grouper: gathers the buckets of different endpoints into groups, at most one
// bucket per endpoint in a group. A group is named by the moment it was created.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "agent/components/packer/keys.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::packer {

using AffinityGroup = std::vector<BucketKey>;

// "[{EndpointId:%s Timestamp:%v} ...]"
std::string GroupText(const AffinityGroup& group);

class AffinityGrouper {
 public:
  AffinityGrouper();

  // Puts a new bucket's key at the end of the newest group without its endpoint, or into a
  // new group created now.
  void Match(const BucketKey& key, TimePoint now);
  void RemoveGroup(TimePoint time);
  // A group as it was saved, kept after the groups added before it.
  void Restore(TimePoint time, AffinityGroup group);

  const std::map<TimePoint, AffinityGroup>& Groups() const { return mapping_; }
  // The group times, newest first.
  const std::vector<TimePoint>& Keys() const { return keys_; }

 private:
  std::map<TimePoint, AffinityGroup> mapping_;
  std::vector<TimePoint> keys_;
  logging::Logger log_;
};

}  // namespace tyvo::packer
