// The caller's identity record that a guarding service may put into the request context
// ("user_data"); the installation service fills none.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tyvo::kit {

using ObjectId = std::array<std::uint8_t, 12>;

struct Company {
  ObjectId ID{};     // "_id"
  std::string Name;  // "name"
};

struct UserHierarchyRelation {
  ObjectId ID{};                         // "_id"
  std::string Type;                      // "type"
  std::string Name;                      // "name"
  std::vector<ObjectId> AncestorsIds;    // "ancestorsIds"
  kit::Company Company;                  // "company"
  std::string Role;                      // "role"
  std::vector<std::string> Permissions;  // "permissions"
};

struct UserData {
  ObjectId ID{};
  std::string Email;
  std::vector<std::shared_ptr<UserHierarchyRelation>> AuthorizedIn;

  // The ID of every AuthorizedIn entry, in list order.
  std::vector<ObjectId> DirectHierarchiesIds() const;
};

}  // namespace tyvo::kit
