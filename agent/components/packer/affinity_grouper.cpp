/*
 * Places bucket keys into groups named by their creation time. mapping_ holds the groups and keys_
 * lists their times, and Match scans groups in keys_ order. A key joins the first group that has
 * no key of its endpoint. When every group has one, it starts a new group under a time not yet in
 * use. Match re-sorts keys_ newest first, while Restore appends to keys_ without sorting.
 */
#include "agent/components/packer/affinity_grouper.h"

#include <algorithm>
#include <functional>

namespace tyvo::packer {

std::string GroupText(const AffinityGroup& group) {
  std::string text = "[";
  for (const BucketKey& key : group) {
    if (text.size() > 1) text += ' ';
    text += key.String();
  }
  return text + "]";
}

AffinityGrouper::AffinityGrouper() : log_(logging::NewContextLogger("affinity")) {}

// A key is added to at most one group, and the log line shows the group with the key already in
// it.
void AffinityGrouper::Match(const BucketKey& key, TimePoint now) {
  for (TimePoint time : keys_) {
    AffinityGroup& group = mapping_[time];
    const bool has_endpoint =
        std::any_of(group.begin(), group.end(), [&](const BucketKey& k) { return k.EndpointId == key.EndpointId; });
    if (has_endpoint) continue;
    group.push_back(key);
    log_.Info("grouped bucket %s with %s", key.String(), GroupText(group));
    return;
  }
  log_.Info("couldn't find appropriate grouping for bucket %s", key.String());
  // Two groups made within one tick of a coarse clock must not share a name.
  while (mapping_.count(now) > 0) now += Duration(1);
  mapping_.emplace(now, AffinityGroup{key});
  keys_.push_back(now);
  // Sorting after each new group also brings restored times into newest-first order.
  std::sort(keys_.begin(), keys_.end(), std::greater<>());
}

void AffinityGrouper::RemoveGroup(TimePoint time) {
  mapping_.erase(time);
  // Removes every equal time from keys_; a time that was never added leaves both containers as
  // they were.
  std::erase(keys_, time);
}

void AffinityGrouper::Restore(TimePoint time, AffinityGroup group) {
  // When the time is already present, the existing group stays and the saved one is dropped, so
  // keys_ never holds a duplicate.
  if (!mapping_.emplace(time, std::move(group)).second) return;
  keys_.push_back(time);
}

}  // namespace tyvo::packer
