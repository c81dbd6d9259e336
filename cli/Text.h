// Message building by appending: joins any mix of strings, literals and views.
#pragma once

#include <string>
#include <string_view>

template <typename... Parts>
std::string Concat(const Parts&... parts) {
  std::string text;
  (text.append(std::string_view(parts)), ...);
  return text;
}
