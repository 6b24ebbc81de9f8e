#pragma once

// Accessibility nodes as the daemon hands them to clients, and their conversion from the browser's
// Accessibility domain. JSON keys are the DevTools Protocol's own camelCase keys.
//
// Every record has two writers with the same output: toJson() builds a Boost.JSON value (for
// writeJson; pass an arena for large trees), appendJson() appends the JSON text directly, which is
// several times cheaper for a full tree.

#include <boost/json/object.hpp>
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/error.h"

namespace brovik {

// A reference to a DOM node.
struct AXRelatedNode {
  int64_t BackendDOMNodeID = 0;  // written also when 0
  std::string IDRef;
  std::string Text;

  boost::json::value toJson(boost::json::storage_ptr sp = {}) const;
  void appendJson(std::string& out) const;
};

struct AXValueSource;

// A typed value. `Value` is the browser's JSON value, already in the form it is written in: object
// keys sorted at every level, numbers normalised (see convertProtoAXValue).
struct AXValue {
  std::string Type;
  boost::json::value Value;  // null when the browser sent no `value`
  std::vector<AXRelatedNode> RelatedNodes;
  std::vector<AXValueSource> Sources;

  boost::json::value toJson(boost::json::storage_ptr sp = {}) const;
  void appendJson(std::string& out) const;
};

// One source that took part in computing a value.
struct AXValueSource {
  std::string Type;
  std::optional<AXValue> Value;
  std::string Attribute;
  std::optional<AXValue> AttributeValue;
  bool Superseded = false;
  std::string NativeSource;
  std::optional<AXValue> NativeSourceValue;
  bool Invalid = false;
  std::string InvalidReason;

  boost::json::value toJson(boost::json::storage_ptr sp = {}) const;
  void appendJson(std::string& out) const;
};

// A named value; an absent value is written as null.
struct AXProperty {
  std::string Name;
  std::optional<AXValue> Value;

  boost::json::value toJson(boost::json::storage_ptr sp = {}) const;
  void appendJson(std::string& out) const;
};

// One node of the accessibility tree.
struct AXNode {
  std::string NodeID;
  bool Ignored = false;
  std::vector<AXProperty> IgnoredReasons;
  std::optional<AXValue> Role;
  std::optional<AXValue> ChromeRole;
  std::optional<AXValue> Name;
  std::optional<AXValue> Description;
  std::optional<AXValue> Value;
  std::vector<AXProperty> Properties;
  std::string ParentID;
  std::vector<std::string> ChildIDs;
  int64_t BackendDOMNodeID = 0;  // 0: no DOM node, not written
  std::string FrameID;

  boost::json::value toJson(boost::json::storage_ptr sp = {}) const;
  void appendJson(std::string& out) const;
};

// `data` of "get-accessibility-tree" and "get-partial-accessibility-tree".
struct AccessibilityTreeResult {
  std::vector<AXNode> Nodes;  // empty: written as null

  boost::json::value toJson(boost::json::storage_ptr sp = {}) const;
  void appendJson(std::string& out) const;
};

// `data` of "query-accessibility-tree".
struct AccessibilityQueryResult {
  std::vector<AXNode> Nodes;  // empty: written as null

  boost::json::value toJson(boost::json::storage_ptr sp = {}) const;
  void appendJson(std::string& out) const;
};

// Converts one protocol AXValue; nullptr (the key was missing) gives nothing. A missing `value` key
// becomes JSON null. The raw value is copied with object keys sorted at every level and every
// number passed through double precision: integral values up to 2^53 in magnitude become integers,
// the rest doubles, non-finite ones null. Input that is not a JSON object counts as missing;
// members of the wrong kind count as absent, so this never fails.
std::optional<AXValue> convertProtoAXValue(const boost::json::value* protoValue);

// Converts one protocol AXNode. Never fails: members of the wrong kind count as absent, list
// entries of the wrong kind are skipped.
AXNode convertProtoAXNode(const boost::json::object& protoNode);

// Converts the `nodes` list of a getFullAXTree / getPartialAXTree / queryAXTree answer (the result
// object), in order. A missing or non-list `nodes` gives no node.
std::vector<AXNode> convertProtoAXNodes(const boost::json::value& answer);

// The same conversion straight from the answer's JSON text, without a value tree: what a large
// tree costs to parse into values is more than the conversion itself. The text must start with
// the answer; whatever follows the answer's closing brace is not read. Fails only on text that
// is not JSON.
Result<std::vector<AXNode>> readProtoAXNodes(std::string_view answer);

}  // namespace brovik
