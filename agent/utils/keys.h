// K: joins configuration key parts with "." (K("clients", "iot_mqtt") is "clients.iot_mqtt").
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tyvo::utils {

std::string JoinKey(std::initializer_list<std::string_view> parts);

template <typename... Parts>
std::string K(const Parts&... parts) {
  return JoinKey({std::string_view(parts)...});
}

}  // namespace tyvo::utils
