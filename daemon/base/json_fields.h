#pragma once

// Reading fields of the browser's JSON: a missing field or one of another type reads as empty.

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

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

// A client's JSON text holding a list of objects with string fields: each item's values in the
// order of `keys` (read by itemField). null reads as no items, a null item as all "". Fails
// with the parser's message, with `notList` when the text is no list, or with an item's error.
inline Result<std::vector<std::vector<std::string>>> parseStringItems(
    std::string_view text, std::string_view notList, std::initializer_list<std::string_view> keys) {
  boost::system::error_code ec;
  boost::json::value root = boost::json::parse(text, ec);
  if (ec) return fail(ec.message());
  std::vector<std::vector<std::string>> items;
  if (root.is_null()) return items;
  if (!root.is_array()) return fail(std::string(notList));
  const boost::json::array& list = root.get_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    std::vector<std::string>& values = items.emplace_back();
    if (list[i].is_null()) {
      values.resize(keys.size());
      continue;
    }
    if (!list[i].is_object()) return failf("item {} is not an object", i);
    for (std::string_view key : keys) {
      auto value = itemField(list[i].get_object(), key, i);
      if (!value) return fail(value.error());
      values.push_back(std::move(*value));
    }
  }
  return items;
}

}  // namespace brovik
