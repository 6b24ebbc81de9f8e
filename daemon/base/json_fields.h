#pragma once

// Reading fields of the browser's JSON: a missing field or one of another type reads as empty.

#include <boost/json/object.hpp>
#include <cstddef>
#include <string>
#include <string_view>

#include "daemon/base/error.h"
#include "daemon/base/text.h"

namespace brovik {

inline std::string stringAt(const boost::json::object& object, std::string_view key) {
  if (auto* value = object.if_contains(key); value && value->is_string())
    return std::string(value->get_string());
  return {};
}

inline const boost::json::object* objectAt(const boost::json::object& object,
                                           std::string_view key) {
  auto* value = object.if_contains(key);
  return value && value->is_object() ? &value->get_object() : nullptr;
}

// The string under `key` of item `index` of a client's JSON list, the exact key before one that
// differs only in case; missing or null reads as "", any other type fails.
inline Result<std::string> itemField(const boost::json::object& item, std::string_view key,
                                     std::size_t index) {
  const boost::json::value* found = item.if_contains(key);
  for (auto it = item.begin(); !found && it != item.end(); ++it)
    if (equalsIgnoringCase(it->key(), key)) found = &it->value();
  if (!found || found->is_null()) return std::string();
  if (!found->is_string()) return failf("item {}: \"{}\" is not a string", index, key);
  return std::string(found->get_string());
}

}  // namespace brovik
