#include "daemon/actions/accessibility_model.h"

#include <algorithm>
#include <boost/json/array.hpp>
#include <boost/json/basic_parser_impl.hpp>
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
// One reader takes the answer as a stream of JSON events: from the parser, straight off the
// message text (no value tree is built, which costs more than the conversion itself), or from a
// walk over a value. Each member is dispatched on its key as it comes. A repeated key replaces
// the earlier member, and a member of the wrong kind reads as absent (empty, 0 or false), as the
// protocol's optional members do; list entries of the wrong kind are skipped.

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

double numberOf(const json::value& v) {
  switch (v.kind()) {
    case json::kind::int64:
      return static_cast<double>(v.get_int64());
    case json::kind::uint64:
      return static_cast<double>(v.get_uint64());
    default:
      return v.get_double();
  }
}

// The browser's free-form value in the form it is written in: object keys sorted at every level,
// numbers normalised. Built in default storage, apart from whatever storage `v` lives in.
json::value normalized(const json::value& v) {
  switch (v.kind()) {
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_:
      return normalizedNumber(numberOf(v));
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

class ProtoReader {
 public:
  // Where the next value goes: a field of the record being read, or a new entry of a list.
  struct Target {
    // As a target, what `field` points to; as the kind of an open frame, what its `record` is.
    enum Kind : uint8_t {
      none,         // target: not read
      answer,       // the answer object, holding `nodes`
      node,         // AXNode (as a target: the one converted alone)
      value,        // target: std::optional<AXValue>; frame: the AXValue
      property,     // frame: AXProperty
      relatedNode,  // frame: AXRelatedNode
      source,       // frame: AXValueSource
      text,         // std::string
      flag,         // bool
      integer,      // int64_t
      freeValue,    // json::value: the browser's `value`, any kind
      nodes,        // std::vector<AXNode>
      properties,   // std::vector<AXProperty>
      related,      // std::vector<AXRelatedNode>
      sources,      // std::vector<AXValueSource>
      childIds,     // std::vector<std::string>
      nodeEntry,    // a new entry of the list; also the kind of the list's frame
      propertyEntry,
      relatedEntry,
      sourceEntry,
      childIdEntry,
    };
    Kind kind = none;
    void* field = nullptr;

    template <class T>
    T& as() const {
      return *static_cast<T*>(field);
    }
  };

  explicit ProtoReader(Target root) : root_(root) {}

  void key(std::string_view k) {
    if (skipping_) return;
    if (capturing_) return capture_.push_key(k);
    Frame& f = frames_.back();
    f.pending = memberTarget(f, k);
  }

  void string(std::string_view s) {
    if (skipping_) return;
    if (capturing_) return capture_.push_string(s);
    Target t = next();
    switch (t.kind) {
      case Target::text:
        t.as<std::string>().assign(s);
        break;
      case Target::childIdEntry:
        t.as<std::vector<std::string>>().emplace_back(s);
        break;
      case Target::freeValue:
        t.as<json::value>() = json::string(s);
        break;
      default:
        clear(t);
    }
  }

  // A number, bool or null.
  void scalar(const json::value& v) {
    if (skipping_) return;
    if (capturing_) {
      if (v.is_bool()) return capture_.push_bool(v.get_bool());
      if (v.is_null()) return capture_.push_null();
      return capture_.push_double(numberOf(v));  // normalised when the capture ends
    }
    Target t = next();
    switch (t.kind) {
      case Target::flag:
        t.as<bool>() = v.is_bool() && v.get_bool();
        break;
      case Target::integer: {
        boost::system::error_code ec;
        auto n = v.to_number<int64_t>(ec);
        t.as<int64_t>() = ec ? 0 : n;
        break;
      }
      case Target::freeValue:
        t.as<json::value>() = v.is_number() ? normalizedNumber(numberOf(v)) : v;
        break;
      default:
        clear(t);
    }
  }

  void beginObject() {
    if (skipping_) return void(++skipping_);
    if (capturing_) return void(++capturing_);
    Target t = next();
    switch (t.kind) {
      case Target::answer:
      case Target::node:
        return push(t.kind, t.field);
      case Target::value:
        return push(Target::value, &t.as<std::optional<AXValue>>().emplace());
      case Target::nodeEntry:
        return push(Target::node, &t.as<std::vector<AXNode>>().emplace_back());
      case Target::propertyEntry:
        return push(Target::property, &t.as<std::vector<AXProperty>>().emplace_back());
      case Target::relatedEntry:
        return push(Target::relatedNode, &t.as<std::vector<AXRelatedNode>>().emplace_back());
      case Target::sourceEntry:
        return push(Target::source, &t.as<std::vector<AXValueSource>>().emplace_back());
      case Target::freeValue:
        return startCapture(t);
      default:
        clear(t);
        skipping_ = 1;
    }
  }

  void endObject(size_t members) {
    if (skipping_) return void(--skipping_);
    if (capturing_) {
      capture_.push_object(members);
      return endCapture();
    }
    frames_.pop_back();
  }

  void beginArray() {
    if (skipping_) return void(++skipping_);
    if (capturing_) return void(++capturing_);
    Target t = next();
    switch (t.kind) {
      case Target::nodes:
        return startList<AXNode>(t, Target::nodeEntry);
      case Target::properties:
        return startList<AXProperty>(t, Target::propertyEntry);
      case Target::related:
        return startList<AXRelatedNode>(t, Target::relatedEntry);
      case Target::sources:
        return startList<AXValueSource>(t, Target::sourceEntry);
      case Target::childIds:
        return startList<std::string>(t, Target::childIdEntry);
      case Target::freeValue:
        return startCapture(t);
      default:
        clear(t);
        skipping_ = 1;
    }
  }

  void endArray(size_t entries) {
    if (skipping_) return void(--skipping_);
    if (capturing_) {
      capture_.push_array(entries);
      return endCapture();
    }
    frames_.pop_back();
  }

 private:
  // An open object (a record, its kind that of the Target that made it) or list (its kind that
  // of its entries).
  struct Frame {
    Target::Kind kind;
    void* record;
    Target pending;  // the member whose key came last, for a record
  };

  void push(Target::Kind kind, void* record) { frames_.push_back(Frame{kind, record, {}}); }

  template <class T>
  void startList(Target t, Target::Kind entries) {
    auto& list = t.as<std::vector<T>>();
    list.clear();
    push(entries, &list);
  }

  // The target of the next value: the root, the pending member of the open record, or a new
  // entry of the open list.
  Target next() {
    if (frames_.empty()) return std::exchange(root_, Target{});
    Frame& f = frames_.back();
    switch (f.kind) {
      case Target::nodeEntry:
      case Target::propertyEntry:
      case Target::relatedEntry:
      case Target::sourceEntry:
      case Target::childIdEntry:
        return Target{f.kind, f.record};
      default:
        return std::exchange(f.pending, Target{});
    }
  }

  // A member of the wrong kind: the field reads as absent.
  static void clear(Target t) {
    switch (t.kind) {
      case Target::text:
        return t.as<std::string>().clear();
      case Target::flag:
        t.as<bool>() = false;
        return;
      case Target::integer:
        t.as<int64_t>() = 0;
        return;
      case Target::value:
        return t.as<std::optional<AXValue>>().reset();
      case Target::nodes:
        return t.as<std::vector<AXNode>>().clear();
      case Target::properties:
        return t.as<std::vector<AXProperty>>().clear();
      case Target::related:
        return t.as<std::vector<AXRelatedNode>>().clear();
      case Target::sources:
        return t.as<std::vector<AXValueSource>>().clear();
      case Target::childIds:
        return t.as<std::vector<std::string>>().clear();
      default:
        return;
    }
  }

  // A free-form object or array is collected whole, then normalised.
  void startCapture(Target t) {
    capture_.reset();
    captureInto_ = &t.as<json::value>();
    capturing_ = 1;
  }
  void endCapture() {
    if (--capturing_ > 0) return;
    *captureInto_ = normalized(capture_.release());
  }

  static Target memberTarget(const Frame& f, std::string_view key) {
    switch (f.kind) {
      case Target::answer:
        if (key == "nodes") return {Target::nodes, f.record};
        return {};
      case Target::node:
        return nodeMember(*static_cast<AXNode*>(f.record), key);
      case Target::value:
        return valueMember(*static_cast<AXValue*>(f.record), key);
      case Target::property: {
        auto& p = *static_cast<AXProperty*>(f.record);
        if (key == "name") return {Target::text, &p.Name};
        if (key == "value") return {Target::value, &p.Value};
        return {};
      }
      case Target::relatedNode: {
        auto& r = *static_cast<AXRelatedNode*>(f.record);
        if (key == "backendDOMNodeId") return {Target::integer, &r.BackendDOMNodeID};
        if (key == "idref") return {Target::text, &r.IDRef};
        if (key == "text") return {Target::text, &r.Text};
        return {};
      }
      case Target::source:
        return sourceMember(*static_cast<AXValueSource*>(f.record), key);
      default:
        return {};
    }
  }

  static Target nodeMember(AXNode& n, std::string_view key) {
    if (key == "nodeId") return {Target::text, &n.NodeID};
    if (key == "ignored") return {Target::flag, &n.Ignored};
    if (key == "ignoredReasons") return {Target::properties, &n.IgnoredReasons};
    if (key == "role") return {Target::value, &n.Role};
    if (key == "chromeRole") return {Target::value, &n.ChromeRole};
    if (key == "name") return {Target::value, &n.Name};
    if (key == "description") return {Target::value, &n.Description};
    if (key == "value") return {Target::value, &n.Value};
    if (key == "properties") return {Target::properties, &n.Properties};
    if (key == "parentId") return {Target::text, &n.ParentID};
    if (key == "childIds") return {Target::childIds, &n.ChildIDs};
    if (key == "backendDOMNodeId") return {Target::integer, &n.BackendDOMNodeID};
    if (key == "frameId") return {Target::text, &n.FrameID};
    return {};
  }

  static Target valueMember(AXValue& v, std::string_view key) {
    if (key == "type") return {Target::text, &v.Type};
    if (key == "value") return {Target::freeValue, &v.Value};
    if (key == "relatedNodes") return {Target::related, &v.RelatedNodes};
    if (key == "sources") return {Target::sources, &v.Sources};
    return {};
  }

  static Target sourceMember(AXValueSource& s, std::string_view key) {
    if (key == "type") return {Target::text, &s.Type};
    if (key == "value") return {Target::value, &s.Value};
    if (key == "attribute") return {Target::text, &s.Attribute};
    if (key == "attributeValue") return {Target::value, &s.AttributeValue};
    if (key == "superseded") return {Target::flag, &s.Superseded};
    if (key == "nativeSource") return {Target::text, &s.NativeSource};
    if (key == "nativeSourceValue") return {Target::value, &s.NativeSourceValue};
    if (key == "invalid") return {Target::flag, &s.Invalid};
    if (key == "invalidReason") return {Target::text, &s.InvalidReason};
    return {};
  }

  Target root_;
  std::vector<Frame> frames_;
  int skipping_ = 0;   // depth inside a container that is not read
  int capturing_ = 0;  // depth inside a free-form value being collected
  json::value* captureInto_ = nullptr;
  json::value_stack capture_;
};

// Walks a value, giving its events to the reader.
void replay(const json::value& v, ProtoReader& reader);

void replay(const json::object& o, ProtoReader& reader) {
  reader.beginObject();
  for (const json::key_value_pair& m : o) {
    reader.key(m.key());
    replay(m.value(), reader);
  }
  reader.endObject(o.size());
}

void replay(const json::value& v, ProtoReader& reader) {
  switch (v.kind()) {
    case json::kind::object:
      return replay(v.get_object(), reader);
    case json::kind::array:
      reader.beginArray();
      for (const json::value& e : v.get_array()) replay(e, reader);
      return reader.endArray(v.get_array().size());
    case json::kind::string:
      return reader.string(v.get_string());
    default:
      return reader.scalar(v);
  }
}

// The parser's events, for the reader. Strings and keys the parser hands over in pieces (long
// ones with escapes) are joined first.
struct ParseEvents {
  static constexpr size_t max_object_size = json::object::max_size();
  static constexpr size_t max_array_size = json::array::max_size();
  static constexpr size_t max_key_size = json::string::max_size();
  static constexpr size_t max_string_size = json::string::max_size();

  ProtoReader& reader;
  std::string pieces;

  std::string_view whole(std::string_view last) {
    if (pieces.empty()) return last;
    pieces.append(last);
    return pieces;
  }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return reader.beginObject(), true; }
  bool on_object_end(size_t n, boost::system::error_code&) { return reader.endObject(n), true; }
  bool on_array_begin(boost::system::error_code&) { return reader.beginArray(), true; }
  bool on_array_end(size_t n, boost::system::error_code&) { return reader.endArray(n), true; }
  bool on_key_part(std::string_view s, size_t, boost::system::error_code&) {
    pieces.append(s);
    return true;
  }
  bool on_key(std::string_view s, size_t, boost::system::error_code&) {
    reader.key(whole(s));
    pieces.clear();
    return true;
  }
  bool on_string_part(std::string_view s, size_t, boost::system::error_code&) {
    pieces.append(s);
    return true;
  }
  bool on_string(std::string_view s, size_t, boost::system::error_code&) {
    reader.string(whole(s));
    pieces.clear();
    return true;
  }
  bool on_number_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_int64(int64_t n, std::string_view, boost::system::error_code&) {
    return reader.scalar(n), true;
  }
  bool on_uint64(uint64_t n, std::string_view, boost::system::error_code&) {
    return reader.scalar(n), true;
  }
  bool on_double(double d, std::string_view, boost::system::error_code&) {
    return reader.scalar(d), true;
  }
  bool on_bool(bool b, boost::system::error_code&) { return reader.scalar(b), true; }
  bool on_null(boost::system::error_code&) { return reader.scalar(nullptr), true; }
  bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
  bool on_comment(std::string_view, boost::system::error_code&) { return true; }
};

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
      out += '"';
      out += key;  // this file's own plain ASCII names: nothing to escape
      out += "\":";
      write(field);
    });
    out += '}';
  }
};

}  // namespace

std::optional<AXValue> convertProtoAXValue(const json::value* protoValue) {
  std::optional<AXValue> out;
  if (protoValue) {
    ProtoReader reader({ProtoReader::Target::value, &out});
    replay(*protoValue, reader);
  }
  return out;
}

AXNode convertProtoAXNode(const json::object& protoNode) {
  AXNode out;
  ProtoReader reader({ProtoReader::Target::node, &out});
  replay(protoNode, reader);
  return out;
}

std::vector<AXNode> convertProtoAXNodes(const json::value& answer) {
  std::vector<AXNode> out;
  ProtoReader reader({ProtoReader::Target::answer, &out});
  replay(answer, reader);
  return out;
}

Result<std::vector<AXNode>> readProtoAXNodes(std::string_view answer) {
  // Room for the nodes at once, from the text's size: growing a list of tens of thousands of
  // records step by step moves them over and over. A browser's node takes some 400 bytes; the
  // part of a large block that is never written takes no memory.
  constexpr size_t kBytesPerNodeAtLeast = 200;
  std::vector<AXNode> out;
  out.reserve(answer.size() / kBytesPerNodeAtLeast);
  ProtoReader reader({ProtoReader::Target::answer, &out});
  json::basic_parser<ParseEvents> parser(json::parse_options(), reader);
  boost::system::error_code ec;
  parser.write_some(false, answer.data(), answer.size(), ec);
  if (ec) return failf("the browser's answer is not valid JSON: {}", ec.message());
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
namespace {

// Room for a whole tree's text at once: growing a string of tens of MiB step by step copies it
// over and over. A large block's pages that are never written take no memory.
constexpr size_t kReservedPerNode = 512;

void reserveFor(std::string& out, const std::vector<AXNode>& nodes) {
  out.reserve(out.size() + 16 + nodes.size() * kReservedPerNode);
}

}  // namespace

void AccessibilityTreeResult::appendJson(std::string& out) const {
  reserveFor(out, Nodes);
  TextWriter{out}.write(*this);
}

json::value AccessibilityQueryResult::toJson(json::storage_ptr sp) const {
  return ValueBuilder::build(*this, std::move(sp));
}
void AccessibilityQueryResult::appendJson(std::string& out) const {
  reserveFor(out, Nodes);
  TextWriter{out}.write(*this);
}

}  // namespace brovik
