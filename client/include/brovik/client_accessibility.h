#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brovik/client_json.h"
#include "brovik/client_result.h"

// The daemon's accessibility records, as it writes them. Keys keep the browser's camelCase; a
// field the daemon leaves out reads as absent, empty, 0 or false.
namespace brovik::client {

struct AXRelatedNode {
  std::int64_t backendDOMNodeId = 0;  // written also when 0
  std::string idref = {};
  std::string text = {};
};

struct AXValueSource;

struct AXValue {
  std::string type = {};
  Json value = {};  // any JSON value; null when the browser sent none
  std::vector<AXRelatedNode> relatedNodes = {};
  std::vector<AXValueSource> sources = {};
};

struct AXProperty {
  std::string name = {};
  std::optional<AXValue> value = {};  // written as null when absent
};

struct AXValueSource {
  std::string type = {};
  std::optional<AXValue> value = {};
  std::string attribute = {};
  std::optional<AXValue> attributeValue = {};
  bool superseded = false;
  std::string nativeSource = {};
  std::optional<AXValue> nativeSourceValue = {};
  bool invalid = false;
  std::string invalidReason = {};
};

struct AXNode {
  std::string nodeId = {};
  bool ignored = false;
  std::vector<AXProperty> ignoredReasons = {};
  std::optional<AXValue> role = {};
  std::optional<AXValue> chromeRole = {};
  std::optional<AXValue> name = {};
  std::optional<AXValue> description = {};
  std::optional<AXValue> value = {};
  std::vector<AXProperty> properties = {};
  std::string parentId = {};
  std::vector<std::string> childIds = {};
  std::int64_t backendDOMNodeId = 0;
  std::string frameId = {};
};

// `nodes` is absent when the daemon wrote null (no node), and empty for an empty list.
struct AccessibilityTreeResult {
  std::optional<std::vector<AXNode>> nodes = {};
};

struct AccessibilityQueryResult {
  std::optional<std::vector<AXNode>> nodes = {};
};

// Readers: a JSON null reads as the empty record; unknown keys are ignored; a key of the wrong
// kind fails with its path, e.g. "nodes[2].role.type: expected a string, got number".
Result<AXValue> parseAXValue(const Json& json);
Result<AXNode> parseAXNode(const Json& json);
Result<AccessibilityTreeResult> parseAccessibilityTreeResult(const Json& json);
Result<AccessibilityQueryResult> parseAccessibilityQueryResult(const Json& json);

// Writers: keys in declared order, optional keys left out by the same rules the daemon uses.
Json toJson(const AXValue& value);
Json toJson(const AXNode& node);
Json toJson(const AccessibilityTreeResult& result);
Json toJson(const AccessibilityQueryResult& result);

}  // namespace brovik::client
