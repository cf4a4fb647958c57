#include "installation-service/kit/user_data.h"

namespace tyvo::kit {

// Collects the ID of each AuthorizedIn relation in list order; a null entry yields an all-zero
// ObjectId.
std::vector<ObjectId> UserData::DirectHierarchiesIds() const {
  std::vector<ObjectId> ids;
  ids.reserve(AuthorizedIn.size());
  for (const auto& relation : AuthorizedIn) ids.push_back(relation ? relation->ID : ObjectId{});
  return ids;
}

}  // namespace tyvo::kit
