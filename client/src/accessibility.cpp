/*
 * Converts the accessibility records from Json and back. Reading goes through one template that
 * fills a default record and hands back either it or the decoding error. Writing is a family of
 * toJson overloads that call one another, from a result down through its nodes and their
 * properties to single values. Members that identify a record are written in every case, optional
 * ones only when they hold something, in the order of the calls.
 */
#include "brovik/client_accessibility.h"
#include "records.h"

namespace brovik::client {
namespace {

// Lets putList handle lists of plain strings, such as `childIds`, like lists of records.
Json toJson(const std::string& text) { return text; }
// Argument-dependent lookup does not search an unnamed namespace, so these must be declared ahead
// of putList for its toJson(item) to find them.
Json toJson(const AXRelatedNode& node);
Json toJson(const AXValueSource& source);
Json toJson(const AXProperty& property);

template <class T>
void putList(Json::Object& out, std::string_view key, const std::vector<T>& list) {
  // An empty list leaves no key behind, so a reader cannot tell it from a missing one.
  if (list.empty()) return;
  Json::Array array;
  array.reserve(list.size());
  for (const auto& item : list) array.push_back(toJson(item));
  out.emplace_back(key, std::move(array));
}

void putValue(Json::Object& out, std::string_view key, const std::optional<AXValue>& value) {
  if (value) out.emplace_back(key, toJson(*value));
}

void putString(Json::Object& out, std::string_view key, const std::string& text) {
  if (!text.empty()) out.emplace_back(key, text);
}

void putFlag(Json::Object& out, std::string_view key, bool flag) {
  if (flag) out.emplace_back(key, true);
}

Json toJson(const AXRelatedNode& node) {
  // Written even when 0, unlike the same key of an AXNode.
  Json::Object out{{"backendDOMNodeId", node.backendDOMNodeId}};
  putString(out, "idref", node.idref);
  putString(out, "text", node.text);
  return out;
}

Json toJson(const AXValueSource& source) {
  Json::Object out{{"type", source.type}};
  putValue(out, "value", source.value);
  putString(out, "attribute", source.attribute);
  putValue(out, "attributeValue", source.attributeValue);
  putFlag(out, "superseded", source.superseded);
  putString(out, "nativeSource", source.nativeSource);
  putValue(out, "nativeSourceValue", source.nativeSourceValue);
  putFlag(out, "invalid", source.invalid);
  putString(out, "invalidReason", source.invalidReason);
  return out;
}

// Both keys are present in every case; a property without a value gets an explicit null.
Json toJson(const AXProperty& property) {
  return Json::Object{{"name", property.name},
                      {"value", property.value ? toJson(*property.value) : Json()}};
}

template <class R>
Json nodesToJson(const R& result) {
  // Keeps an absent list apart from an empty one: the first becomes {"nodes":null}, the second
  // {"nodes":[]}.
  if (!result.nodes) return Json::Object{{"nodes", nullptr}};
  Json::Array nodes;
  nodes.reserve(result.nodes->size());
  for (const auto& node : *result.nodes) nodes.push_back(toJson(node));
  return Json::Object{{"nodes", std::move(nodes)}};
}

template <class T>
Result<T> parse(const Json& json) {
  // On failure this possibly half-filled record is dropped and only the error leaves.
  T out;
  if (auto status = decodeInto(json, "", out); !status) return std::unexpected(status.error());
  return out;
}

}  // namespace

Result<AXValue> parseAXValue(const Json& json) { return parse<AXValue>(json); }
Result<AXNode> parseAXNode(const Json& json) { return parse<AXNode>(json); }
Result<AccessibilityTreeResult> parseAccessibilityTreeResult(const Json& json) {
  return parse<AccessibilityTreeResult>(json);
}
Result<AccessibilityQueryResult> parseAccessibilityQueryResult(const Json& json) {
  return parse<AccessibilityQueryResult>(json);
}

Json toJson(const AXValue& value) {
  Json::Object out{{"type", value.type}, {"value", value.value}};
  putList(out, "relatedNodes", value.relatedNodes);
  putList(out, "sources", value.sources);
  return out;
}

// Children are written as IDs and not nested, so a tree stays a flat list of nodes.
Json toJson(const AXNode& node) {
  Json::Object out{{"nodeId", node.nodeId}, {"ignored", node.ignored}};
  putList(out, "ignoredReasons", node.ignoredReasons);
  putValue(out, "role", node.role);
  putValue(out, "chromeRole", node.chromeRole);
  putValue(out, "name", node.name);
  putValue(out, "description", node.description);
  putValue(out, "value", node.value);
  putList(out, "properties", node.properties);
  putString(out, "parentId", node.parentId);
  putList(out, "childIds", node.childIds);
  if (node.backendDOMNodeId != 0) out.emplace_back("backendDOMNodeId", node.backendDOMNodeId);
  putString(out, "frameId", node.frameId);
  return out;
}

Json toJson(const AccessibilityTreeResult& result) { return nodesToJson(result); }
Json toJson(const AccessibilityQueryResult& result) { return nodesToJson(result); }

}  // namespace brovik::client
