#pragma once

// Reading fields of the browser's JSON: a missing field or one of another type reads as empty.

#include <boost/json/object.hpp>
#include <string>
#include <string_view>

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

}  // namespace brovik
