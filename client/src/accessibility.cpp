#include <fmt/format.h>

#include <limits>

#include "brovik/client_accessibility.h"

namespace brovik::client {
namespace {

namespace json = boost::json;

Status parseInto(const json::value& json, const std::string& path, AXValue& out);
Status parseInto(const json::value& json, const std::string& path, AXRelatedNode& out);
Status parseInto(const json::value& json, const std::string& path, AXValueSource& out);
Status parseInto(const json::value& json, const std::string& path, AXProperty& out);
Status parseInto(const json::value& json, const std::string& path, AXNode& out);

Status parseInto(const json::value& json, const std::string& path, std::string& out) {
  if (json.is_null()) return {};
  if (!json.is_string()) {
    return std::unexpected(
        Error{fmt::format("{}: expected a string, got {}", path, json::to_string(json.kind()))});
  }
  out = json.get_string();
  return {};
}

// Reads the keys of one object into a record. The first failure sticks and ends the reading;
// a null object, like a null or absent key, leaves the record as it is.
class Fields {
 public:
  Fields(const json::value& json, std::string path) : path_(std::move(path)) {
    if (json.is_object()) {
      object_ = &json.get_object();
    } else if (!json.is_null()) {
      failAt(path_, "an object", json);
    }
  }

  Status status() const { return status_; }

  Fields& string(std::string_view key, std::string& out) {
    if (const auto* v = find(key)) check(parseInto(*v, at(key), out));
    return *this;
  }

  Fields& boolean(std::string_view key, bool& out) {
    if (const auto* v = find(key)) {
      if (v->is_bool()) {
        out = v->get_bool();
      } else {
        failAt(at(key), "a boolean", *v);
      }
    }
    return *this;
  }

  Fields& integer(std::string_view key, std::int64_t& out) {
    if (const auto* v = find(key)) {
      if (v->is_int64()) {
        out = v->get_int64();
      } else if (v->is_uint64() && v->get_uint64() <= std::numeric_limits<std::int64_t>::max()) {
        out = static_cast<std::int64_t>(v->get_uint64());
      } else {
        failAt(at(key), "an integer", *v);
      }
    }
    return *this;
  }

  Fields& raw(std::string_view key, json::value& out) {
    if (const auto* v = find(key)) out = *v;
    return *this;
  }

  Fields& value(std::string_view key, std::optional<AXValue>& out) {
    if (const auto* v = find(key)) check(parseInto(*v, at(key), out.emplace()));
    return *this;
  }

  template <class T>
  Fields& list(std::string_view key, std::vector<T>& out) {
    const auto* v = find(key);
    if (!v) return *this;
    const auto* array = v->if_array();
    if (!array) {
      failAt(at(key), "an array", *v);
      return *this;
    }
    out.resize(array->size());
    for (std::size_t i = 0; i < array->size() && status_; ++i) {
      check(parseInto((*array)[i], fmt::format("{}[{}]", at(key), i), out[i]));
    }
    return *this;
  }

 private:
  // The value under `key`, or nullptr when it is absent or null (or reading already failed).
  const json::value* find(std::string_view key) const {
    if (!object_ || !status_) return nullptr;
    const auto* v = object_->if_contains(key);
    return v && !v->is_null() ? v : nullptr;
  }

  std::string at(std::string_view key) const {
    return path_.empty() ? std::string(key) : fmt::format("{}.{}", path_, key);
  }

  void failAt(const std::string& path, std::string_view want, const json::value& got) {
    const auto kind = json::to_string(got.kind());
    status_ = std::unexpected(
        Error{path.empty() ? fmt::format("expected {}, got {}", want, kind)
                           : fmt::format("{}: expected {}, got {}", path, want, kind)});
  }

  void check(Status status) {
    if (!status) status_ = std::move(status);
  }

  std::string path_;
  const json::object* object_ = nullptr;
  Status status_;
};

Status parseInto(const json::value& json, const std::string& path, AXRelatedNode& out) {
  return Fields(json, path)
      .integer("backendDOMNodeId", out.backendDOMNodeId)
      .string("idref", out.idref)
      .string("text", out.text)
      .status();
}

Status parseInto(const json::value& json, const std::string& path, AXValue& out) {
  return Fields(json, path)
      .string("type", out.type)
      .raw("value", out.value)
      .list("relatedNodes", out.relatedNodes)
      .list("sources", out.sources)
      .status();
}

Status parseInto(const json::value& json, const std::string& path, AXValueSource& out) {
  return Fields(json, path)
      .string("type", out.type)
      .value("value", out.value)
      .string("attribute", out.attribute)
      .value("attributeValue", out.attributeValue)
      .boolean("superseded", out.superseded)
      .string("nativeSource", out.nativeSource)
      .value("nativeSourceValue", out.nativeSourceValue)
      .boolean("invalid", out.invalid)
      .string("invalidReason", out.invalidReason)
      .status();
}

Status parseInto(const json::value& json, const std::string& path, AXProperty& out) {
  return Fields(json, path).string("name", out.name).value("value", out.value).status();
}

Status parseInto(const json::value& json, const std::string& path, AXNode& out) {
  return Fields(json, path)
      .string("nodeId", out.nodeId)
      .boolean("ignored", out.ignored)
      .list("ignoredReasons", out.ignoredReasons)
      .value("role", out.role)
      .value("chromeRole", out.chromeRole)
      .value("name", out.name)
      .value("description", out.description)
      .value("value", out.value)
      .list("properties", out.properties)
      .string("parentId", out.parentId)
      .list("childIds", out.childIds)
      .integer("backendDOMNodeId", out.backendDOMNodeId)
      .string("frameId", out.frameId)
      .status();
}

template <class T>
Result<T> parseRecord(const json::value& json) {
  T out;
  if (auto status = parseInto(json, "", out); !status) return std::unexpected(status.error());
  return out;
}

// Both result records are {"nodes": [...]}, with null for no node.
template <class R>
Result<R> parseNodes(const json::value& json) {
  R result;
  std::vector<AXNode> nodes;
  auto status = Fields(json, "").list("nodes", nodes).status();
  if (!status) return std::unexpected(status.error());
  const auto* object = json.if_object();
  const auto* list = object ? object->if_contains("nodes") : nullptr;
  if (list && list->is_array()) result.nodes = std::move(nodes);
  return result;
}

json::value toJson(const std::string& text);
json::value toJson(const AXRelatedNode& node);
json::value toJson(const AXValueSource& source);
json::value toJson(const AXProperty& property);

template <class T>
void putList(json::object& out, std::string_view key, const std::vector<T>& list) {
  if (list.empty()) return;
  json::array array;
  array.reserve(list.size());
  for (const auto& item : list) array.push_back(toJson(item));
  out[key] = std::move(array);
}

void putValue(json::object& out, std::string_view key, const std::optional<AXValue>& value) {
  if (value) out[key] = toJson(*value);
}

void putString(json::object& out, std::string_view key, const std::string& text) {
  if (!text.empty()) out[key] = text;
}

json::value toJson(const std::string& text) { return json::value(text); }

json::value toJson(const AXRelatedNode& node) {
  json::object out;
  out["backendDOMNodeId"] = node.backendDOMNodeId;
  putString(out, "idref", node.idref);
  putString(out, "text", node.text);
  return out;
}

json::value toJson(const AXValueSource& source) {
  json::object out;
  out["type"] = source.type;
  putValue(out, "value", source.value);
  putString(out, "attribute", source.attribute);
  putValue(out, "attributeValue", source.attributeValue);
  if (source.superseded) out["superseded"] = true;
  putString(out, "nativeSource", source.nativeSource);
  putValue(out, "nativeSourceValue", source.nativeSourceValue);
  if (source.invalid) out["invalid"] = true;
  putString(out, "invalidReason", source.invalidReason);
  return out;
}

json::value toJson(const AXProperty& property) {
  json::object out;
  out["name"] = property.name;
  out["value"] = property.value ? toJson(*property.value) : json::value(nullptr);
  return out;
}

template <class R>
json::value nodesToJson(const R& result) {
  json::object out;
  out["nodes"] = nullptr;
  if (result.nodes) {
    json::array array;
    array.reserve(result.nodes->size());
    for (const auto& node : *result.nodes) array.push_back(toJson(node));
    out["nodes"] = std::move(array);
  }
  return out;
}

}  // namespace

Result<AXValue> parseAXValue(const json::value& json) { return parseRecord<AXValue>(json); }
Result<AXNode> parseAXNode(const json::value& json) { return parseRecord<AXNode>(json); }

Result<AccessibilityTreeResult> parseAccessibilityTreeResult(const json::value& json) {
  return parseNodes<AccessibilityTreeResult>(json);
}

Result<AccessibilityQueryResult> parseAccessibilityQueryResult(const json::value& json) {
  return parseNodes<AccessibilityQueryResult>(json);
}

json::value toJson(const AXValue& value) {
  json::object out;
  out["type"] = value.type;
  out["value"] = value.value;
  putList(out, "relatedNodes", value.relatedNodes);
  putList(out, "sources", value.sources);
  return out;
}

json::value toJson(const AXNode& node) {
  json::object out;
  out["nodeId"] = node.nodeId;
  out["ignored"] = node.ignored;
  putList(out, "ignoredReasons", node.ignoredReasons);
  putValue(out, "role", node.role);
  putValue(out, "chromeRole", node.chromeRole);
  putValue(out, "name", node.name);
  putValue(out, "description", node.description);
  putValue(out, "value", node.value);
  putList(out, "properties", node.properties);
  putString(out, "parentId", node.parentId);
  putList(out, "childIds", node.childIds);
  if (node.backendDOMNodeId != 0) out["backendDOMNodeId"] = node.backendDOMNodeId;
  putString(out, "frameId", node.frameId);
  return out;
}

json::value toJson(const AccessibilityTreeResult& result) { return nodesToJson(result); }
json::value toJson(const AccessibilityQueryResult& result) { return nodesToJson(result); }

}  // namespace brovik::client
