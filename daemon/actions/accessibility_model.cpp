#include "daemon/actions/accessibility_model.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/value_stack.hpp>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include "daemon/base/json_writer.h"

namespace brovik {
namespace json = boost::json;

namespace {

// ---- Reading the browser's answer ----
//
// Each object is walked once, dispatching on the key: looking members up by name would scan every
// object once per field, which shows on trees of tens of thousands of nodes. A member of the wrong
// kind reads as absent (empty, 0 or false), as the protocol's optional members do.

void readString(const json::value& v, std::string& out) {
  if (v.is_string()) out.assign(v.get_string());
}

void readFlag(const json::value& v, bool& out) { out = v.is_bool() && v.get_bool(); }

void readInteger(const json::value& v, int64_t& out) {
  boost::system::error_code ec;
  auto n = v.to_number<int64_t>(ec);
  out = ec ? 0 : n;
}

// Reads every object entry of a list member into a new element of `out`; entries of another kind
// are skipped.
template <class T, class Read>
void readList(const json::value& v, std::vector<T>& out, Read read) {
  if (!v.is_array()) return;
  const json::array& a = v.get_array();
  out.reserve(a.size());
  for (const json::value& e : a) {
    if (e.is_object()) read(e.get_object(), out.emplace_back());
  }
}

// Numbers travel as doubles: an integral value keeps its digits up to 2^53, so it is stored as an
// integer; larger or fractional values (and -0) stay doubles for the writer's shortest form.
json::value normalizedNumber(double d) {
  constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
  if (!std::isfinite(d)) return nullptr;
  if (d == std::trunc(d) && std::fabs(d) <= kExactIntegers && !(d == 0 && std::signbit(d))) {
    return static_cast<int64_t>(d);
  }
  return d;
}

// The browser's free-form value in the form it is written in: object keys sorted at every level,
// numbers normalised. Built in default storage: the answer may live in a parser's arena that is
// gone before the record is written.
json::value normalized(const json::value& v) {
  switch (v.kind()) {
    case json::kind::int64:
      return normalizedNumber(static_cast<double>(v.get_int64()));
    case json::kind::uint64:
      return normalizedNumber(static_cast<double>(v.get_uint64()));
    case json::kind::double_:
      return normalizedNumber(v.get_double());
    case json::kind::array: {
      const json::array& in = v.get_array();
      json::array out;
      out.reserve(in.size());
      for (const json::value& e : in) out.emplace_back(normalized(e));
      return out;
    }
    case json::kind::object: {
      const json::object& in = v.get_object();
      std::vector<const json::key_value_pair*> members;
      members.reserve(in.size());
      for (const json::key_value_pair& m : in) members.push_back(&m);
      std::sort(members.begin(), members.end(),
                [](auto* a, auto* b) { return a->key() < b->key(); });
      json::object out;
      out.reserve(in.size());
      for (const json::key_value_pair* m : members) out.emplace(m->key(), normalized(m->value()));
      return out;
    }
    default:  // null, bool, string
      return json::value(v, json::storage_ptr());
  }
}

void readValue(const json::value& in, std::optional<AXValue>& out);

void readProperty(const json::object& in, AXProperty& out) {
  for (const json::key_value_pair& m : in) {
    if (m.key() == "name") {
      readString(m.value(), out.Name);
    } else if (m.key() == "value") {
      readValue(m.value(), out.Value);
    }
  }
}

void readRelatedNode(const json::object& in, AXRelatedNode& out) {
  for (const json::key_value_pair& m : in) {
    std::string_view key = m.key();
    if (key == "backendDOMNodeId") {
      readInteger(m.value(), out.BackendDOMNodeID);
    } else if (key == "idref") {
      readString(m.value(), out.IDRef);
    } else if (key == "text") {
      readString(m.value(), out.Text);
    }
  }
}

void readSource(const json::object& in, AXValueSource& out) {
  for (const json::key_value_pair& m : in) {
    std::string_view key = m.key();
    const json::value& v = m.value();
    if (key == "type") {
      readString(v, out.Type);
    } else if (key == "value") {
      readValue(v, out.Value);
    } else if (key == "attribute") {
      readString(v, out.Attribute);
    } else if (key == "attributeValue") {
      readValue(v, out.AttributeValue);
    } else if (key == "superseded") {
      readFlag(v, out.Superseded);
    } else if (key == "nativeSource") {
      readString(v, out.NativeSource);
    } else if (key == "nativeSourceValue") {
      readValue(v, out.NativeSourceValue);
    } else if (key == "invalid") {
      readFlag(v, out.Invalid);
    } else if (key == "invalidReason") {
      readString(v, out.InvalidReason);
    }
  }
}

// Fills `out` in place (no move of the record afterwards); anything but an object is no value.
void readValue(const json::value& in, std::optional<AXValue>& out) {
  if (!in.is_object()) return;
  AXValue& value = out.emplace();
  for (const json::key_value_pair& m : in.get_object()) {
    std::string_view key = m.key();
    if (key == "type") {
      readString(m.value(), value.Type);
    } else if (key == "value") {
      value.Value = normalized(m.value());
    } else if (key == "relatedNodes") {
      readList(m.value(), value.RelatedNodes, readRelatedNode);
    } else if (key == "sources") {
      readList(m.value(), value.Sources, readSource);
    }
  }
}

void readNode(const json::object& in, AXNode& out) {
  for (const json::key_value_pair& m : in) {
    std::string_view key = m.key();
    const json::value& v = m.value();
    if (key == "nodeId") {
      readString(v, out.NodeID);
    } else if (key == "ignored") {
      readFlag(v, out.Ignored);
    } else if (key == "ignoredReasons") {
      readList(v, out.IgnoredReasons, readProperty);
    } else if (key == "role") {
      readValue(v, out.Role);
    } else if (key == "chromeRole") {
      readValue(v, out.ChromeRole);
    } else if (key == "name") {
      readValue(v, out.Name);
    } else if (key == "description") {
      readValue(v, out.Description);
    } else if (key == "value") {
      readValue(v, out.Value);
    } else if (key == "properties") {
      readList(v, out.Properties, readProperty);
    } else if (key == "parentId") {
      readString(v, out.ParentID);
    } else if (key == "childIds" && v.is_array()) {
      out.ChildIDs.reserve(v.get_array().size());
      for (const json::value& c : v.get_array()) {
        if (c.is_string()) out.ChildIDs.emplace_back(c.get_string());  // others name no node
      }
    } else if (key == "backendDOMNodeId") {
      readInteger(v, out.BackendDOMNodeID);
    } else if (key == "frameId") {
      readString(v, out.FrameID);
    }
  }
}

// ---- Writing the records ----
//
// Each record's keys in written order, with the rules for leaving them out. Both writers below go
// through these, so the rules live here only.

template <class Put>
void members(const AXRelatedNode& r, Put put) {
  put("backendDOMNodeId", r.BackendDOMNodeID);
  if (!r.IDRef.empty()) put("idref", r.IDRef);
  if (!r.Text.empty()) put("text", r.Text);
}

template <class Put>
void members(const AXValue& v, Put put) {
  put("type", v.Type);
  put("value", v.Value);
  if (!v.RelatedNodes.empty()) put("relatedNodes", v.RelatedNodes);
  if (!v.Sources.empty()) put("sources", v.Sources);
}

template <class Put>
void members(const AXValueSource& s, Put put) {
  put("type", s.Type);
  if (s.Value) put("value", *s.Value);
  if (!s.Attribute.empty()) put("attribute", s.Attribute);
  if (s.AttributeValue) put("attributeValue", *s.AttributeValue);
  if (s.Superseded) put("superseded", true);
  if (!s.NativeSource.empty()) put("nativeSource", s.NativeSource);
  if (s.NativeSourceValue) put("nativeSourceValue", *s.NativeSourceValue);
  if (s.Invalid) put("invalid", true);
  if (!s.InvalidReason.empty()) put("invalidReason", s.InvalidReason);
}

template <class Put>
void members(const AXProperty& p, Put put) {
  put("name", p.Name);
  if (p.Value) {
    put("value", *p.Value);
  } else {
    put("value", nullptr);
  }
}

template <class Put>
void members(const AXNode& n, Put put) {
  put("nodeId", n.NodeID);
  put("ignored", n.Ignored);
  if (!n.IgnoredReasons.empty()) put("ignoredReasons", n.IgnoredReasons);
  if (n.Role) put("role", *n.Role);
  if (n.ChromeRole) put("chromeRole", *n.ChromeRole);
  if (n.Name) put("name", *n.Name);
  if (n.Description) put("description", *n.Description);
  if (n.Value) put("value", *n.Value);
  if (!n.Properties.empty()) put("properties", n.Properties);
  if (!n.ParentID.empty()) put("parentId", n.ParentID);
  if (!n.ChildIDs.empty()) put("childIds", n.ChildIDs);
  if (n.BackendDOMNodeID != 0) put("backendDOMNodeId", n.BackendDOMNodeID);
  if (!n.FrameID.empty()) put("frameId", n.FrameID);
}

// No node is written as null, not as an empty list.
template <class Put>
void nodesMember(const std::vector<AXNode>& nodes, Put put) {
  if (nodes.empty()) {
    put("nodes", nullptr);
  } else {
    put("nodes", nodes);
  }
}

template <class Put>
void members(const AccessibilityTreeResult& r, Put put) {
  nodesMember(r.Nodes, put);
}

template <class Put>
void members(const AccessibilityQueryResult& r, Put put) {
  nodesMember(r.Nodes, put);
}

// Builds a Boost.JSON value for the generic reply path. The value stack assembles each object from
// its finished members at once, which costs far less than inserting key by key.
struct ValueBuilder {
  json::value_stack& stack;

  void push(const std::string& s) { stack.push_string(s); }
  void push(bool b) { stack.push_bool(b); }
  void push(int64_t n) { stack.push_int64(n); }
  void push(std::nullptr_t) { stack.push_null(); }

  void push(const json::value& v) {
    switch (v.kind()) {
      case json::kind::null:
        return stack.push_null();
      case json::kind::bool_:
        return stack.push_bool(v.get_bool());
      case json::kind::int64:
        return stack.push_int64(v.get_int64());
      case json::kind::uint64:
        return stack.push_uint64(v.get_uint64());
      case json::kind::double_:
        return stack.push_double(v.get_double());
      case json::kind::string:
        return stack.push_string(v.get_string());
      case json::kind::array:
        for (const json::value& e : v.get_array()) push(e);
        return stack.push_array(v.get_array().size());
      case json::kind::object:
        for (const json::key_value_pair& m : v.get_object()) {
          stack.push_key(m.key());
          push(m.value());
        }
        return stack.push_object(v.get_object().size());
    }
  }

  template <class T>
  void push(const std::vector<T>& items) {
    for (const T& item : items) push(item);
    stack.push_array(items.size());
  }

  template <class Record>
  void push(const Record& record) {
    size_t count = 0;
    members(record, [&](std::string_view key, const auto& field) {
      stack.push_key(key);
      push(field);
      ++count;
    });
    stack.push_object(count);
  }

  template <class Record>
  static json::value build(const Record& record, json::storage_ptr sp) {
    json::value_stack stack;
    stack.reset(std::move(sp));
    ValueBuilder{stack}.push(record);
    return stack.release();
  }
};

// Writes the JSON text directly, skipping the intermediate value.
struct TextWriter {
  std::string& out;

  void write(const std::string& s) { appendJsonString(out, s); }
  void write(bool b) { out += b ? "true" : "false"; }
  void write(std::nullptr_t) { out += "null"; }
  void write(const json::value& v) { appendJson(out, v); }
  void write(int64_t n) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
  }

  template <class T>
  void write(const std::vector<T>& items) {
    out += '[';
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ',';
      write(items[i]);
    }
    out += ']';
  }

  template <class Record>
  void write(const Record& record) {
    out += '{';
    bool first = true;
    members(record, [&](std::string_view key, const auto& field) {
      if (!first) out += ',';
      first = false;
      appendJsonString(out, key);
      out += ':';
      write(field);
    });
    out += '}';
  }
};

}  // namespace

std::optional<AXValue> convertProtoAXValue(const json::value* protoValue) {
  std::optional<AXValue> out;
  if (protoValue) readValue(*protoValue, out);
  return out;
}

AXNode convertProtoAXNode(const json::object& protoNode) {
  AXNode out;
  readNode(protoNode, out);
  return out;
}

std::vector<AXNode> convertProtoAXNodes(const json::value& answer) {
  std::vector<AXNode> out;
  const json::value* nodes =
      answer.is_object() ? answer.get_object().if_contains("nodes") : nullptr;
  if (nodes) readList(*nodes, out, readNode);
  return out;
}

json::value AXRelatedNode::toJson(json::storage_ptr sp) const {
  return ValueBuilder::build(*this, std::move(sp));
}
void AXRelatedNode::appendJson(std::string& out) const { TextWriter{out}.write(*this); }

json::value AXValue::toJson(json::storage_ptr sp) const {
  return ValueBuilder::build(*this, std::move(sp));
}
void AXValue::appendJson(std::string& out) const { TextWriter{out}.write(*this); }

json::value AXValueSource::toJson(json::storage_ptr sp) const {
  return ValueBuilder::build(*this, std::move(sp));
}
void AXValueSource::appendJson(std::string& out) const { TextWriter{out}.write(*this); }

json::value AXProperty::toJson(json::storage_ptr sp) const {
  return ValueBuilder::build(*this, std::move(sp));
}
void AXProperty::appendJson(std::string& out) const { TextWriter{out}.write(*this); }

json::value AXNode::toJson(json::storage_ptr sp) const {
  return ValueBuilder::build(*this, std::move(sp));
}
void AXNode::appendJson(std::string& out) const { TextWriter{out}.write(*this); }

json::value AccessibilityTreeResult::toJson(json::storage_ptr sp) const {
  return ValueBuilder::build(*this, std::move(sp));
}
void AccessibilityTreeResult::appendJson(std::string& out) const { TextWriter{out}.write(*this); }

json::value AccessibilityQueryResult::toJson(json::storage_ptr sp) const {
  return ValueBuilder::build(*this, std::move(sp));
}
void AccessibilityQueryResult::appendJson(std::string& out) const { TextWriter{out}.write(*this); }

}  // namespace brovik
