#include "daemon/core/command.h"

#include <fmt/format.h>

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "daemon/base/json_writer.h"
#include "daemon/base/text.h"

namespace brovik {

namespace json = boost::json;

// ---- Params --------------------------------------------------------------------------------

namespace {

// str() returns a reference, so a missing key needs a string that outlives the call.
const std::string kEmpty;

// Base-10 with an optional sign and nothing around it.
template <class Int>
std::optional<Int> parseInteger(std::string_view text) {
  // from_chars takes a minus but no plus, so the plus is dropped here: "+5" reads as 5, while
  // "+-5" and "++5" are refused.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  Int value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12px" stops at the p and fails, and a value too large for Int
  // fails through ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

const ParamDecl* Params::decl(std::string_view key) const {
  if (!action_) return nullptr;
  for (const auto& param : action_->params)
    if (param.name == key) return &param;
  throw std::logic_error(fmt::format("parameter \"{}\" is read but not declared", key));
}

const std::string& Params::str(std::string_view key) const {
  decl(key);  // throws for a name the action does not declare
  auto it = values_.find(key);
  return it == values_.end() ? kEmpty : it->second;
}

int integerOr(std::string_view text, int fallback) {
  auto value = parseInteger<int>(text);
  return value && *value >= 1 ? *value : fallback;
}

int Params::integer(std::string_view key, int fallback) const {
  if (const ParamDecl* param = decl(key); param && !param->defaultValue.empty())
    fallback = integerOr(param->defaultValue, fallback);
  return integerOr(str(key), fallback);
}

// Parsing as long long first lets "3000000000" clamp to INT_MAX; text too large even for long long
// does not parse and gives nullopt.
std::optional<int> Params::optionalCount(std::string_view key) const {
  auto value = parseInteger<long long>(str(key));
  if (!value || *value < 0) return std::nullopt;
  return static_cast<int>(std::min<long long>(*value, INT_MAX));
}

bool Params::flag(std::string_view key) const {
  if (const ParamDecl* param = decl(key); param && param->defaultValue == "true")
    return str(key) != "false";
  return str(key) == "true";
}

Result<std::string> Params::required(std::string_view key, std::string_view message) const {
  const ParamDecl* param = decl(key);
  const std::string& value = str(key);
  if (value.empty())
    return fail(
        ErrorKind::invalidArgument,
        std::string(param && !param->missing.empty() ? std::string_view(param->missing) : message));
  return value;
}

namespace {

std::string_view invalidText(const ParamDecl* param, std::string_view message) {
  return param && !param->invalid.empty() ? std::string_view(param->invalid) : message;
}

}  // namespace

Result<long long> Params::number(std::string_view key, std::string_view message) const {
  message = invalidText(decl(key), message);
  auto value = parseInteger<long long>(str(key));
  if (!value) return fail(ErrorKind::invalidArgument, std::string(message));
  return *value;
}

Result<double> Params::decimal(std::string_view key, std::string_view message) const {
  message = invalidText(decl(key), message);
  const std::string& text = str(key);
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
    return fail(ErrorKind::invalidArgument, std::string(message));
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || errno == ERANGE)
    return fail(ErrorKind::invalidArgument, std::string(message));
  return value;
}

Result<std::vector<long long>> Params::numbers(std::initializer_list<std::string_view> keys) const {
  for (auto key : keys)
    if (str(key).empty()) {
      const ParamDecl* first = decl(*keys.begin());
      return fail(ErrorKind::invalidArgument, first ? first->missing : std::string());
    }
  std::vector<long long> values;
  values.reserve(keys.size());
  for (auto key : keys) {
    auto value = number(key);
    if (!value) return fail(value.error());
    values.push_back(*value);
  }
  return values;
}

std::vector<std::string> Params::undeclared() const {
  std::vector<std::string> names;
  if (!action_) return names;
  for (const auto& [key, value] : values_)
    if (std::ranges::none_of(action_->params, [&](const ParamDecl& p) { return p.name == key; }))
      names.push_back(key);
  return names;
}

std::string Params::describe() const {
  std::string out = "map[";
  bool first = true;
  for (const auto& [key, value] : values_) {
    if (!first) out += ' ';
    first = false;
    out += key;
    out += ':';
    out += value;
  }
  out += ']';
  return out;
}

// ---- ActionTable ---------------------------------------------------------------------------

void ActionTable::add(ActionDecl decl, Handler handler) {
  if (actions_.contains(decl.name))
    throw std::logic_error(fmt::format("action {} is added twice", decl.name));
  for (size_t i = 0; i < decl.params.size(); ++i)
    for (size_t j = 0; j < i; ++j)
      if (decl.params[i].name == decl.params[j].name)
        throw std::logic_error(
            fmt::format("action {} declares {} twice", decl.name, decl.params[i].name));
  std::string name = decl.name;
  auto [it, added] = actions_.emplace(std::move(name), Action{std::move(decl), std::move(handler)});
  order_.push_back(&it->second);
}

void ActionTable::addArea(AreaDecl area) { areas_.push_back(std::move(area)); }

void ActionTable::addRecord(RecordDecl record) {
  if (this->record(record.name))
    throw std::logic_error(fmt::format("record {} is added twice", record.name));
  records_.push_back(std::move(record));
}

void ActionTable::addRoute(RouteDecl decl, ActionRouteHandler handler) {
  routes_.push_back(Route{std::move(decl), std::move(handler)});
}

const RecordDecl* ActionTable::record(std::string_view name) const {
  auto it = std::ranges::find(records_, name, &RecordDecl::name);
  return it == records_.end() ? nullptr : &*it;
}

std::vector<std::string> ActionTable::names() const {
  std::vector<std::string> names;
  names.reserve(actions_.size());
  for (const auto& [name, action] : actions_) names.push_back(name);
  return names;
}

const Action* ActionTable::find(std::string_view name) const {
  auto it = actions_.find(name);
  return it == actions_.end() ? nullptr : &it->second;
}

// ---- Response ------------------------------------------------------------------------------

json::value Response::toJson() const {
  json::object out;
  out["success"] = success;
  if (data) {
    boost::system::error_code ec;  // the text came from the writer: it parses
    if (auto* raw = std::get_if<RawJson>(&*data))
      out["data"] = json::parse(raw->text, ec);
    else
      out["data"] = std::get<json::value>(*data);
  }
  if (!error.empty()) out["error"] = error;
  return out;
}

Response::Pieces Response::pieces() const {
  // Written directly rather than through toJson(), which would copy a large `data` tree.
  Pieces out;
  out.head = success ? "{\"success\":true" : "{\"success\":false";
  if (data) {
    out.head += ",\"data\":";
    // For RawJson, `data` is only a view into this Response, which must stay alive and unchanged
    // while the pieces are in use. A value is written into head instead: 5 gives
    // {"success":true,"data":5 with an empty `data`.
    if (auto* raw = std::get_if<RawJson>(&*data))
      out.data = raw->text;
    else
      appendJson(out.head, std::get<boost::json::value>(*data));
  }
  if (!error.empty()) {
    out.tail += ",\"error\":";
    appendJsonString(out.tail, error);
  }
  out.tail += "}\n";
  return out;
}

// Moves head out, so it can be called only on pieces that are being given up.
std::string Response::Pieces::joined() && {
  std::string out = std::move(head);
  out.reserve(out.size() + data.size() + tail.size());
  out += data;
  out += tail;
  return out;
}

std::string Response::body() const { return pieces().joined(); }

// ---- Decoding ------------------------------------------------------------------------------

Result<Command> decodeCommand(std::string_view body) {
  json::parse_options options;
  // Bytes that are not valid UTF-8 are let through into the strings instead of failing the
  // request.
  options.allow_invalid_utf8 = true;
  json::parser parser(json::storage_ptr(), options);
  boost::system::error_code ec;
  // write_some stops after the first complete value, which is why trailing data is ignored; plain
  // write would report it as an error. An incomplete body sets ec.
  parser.write_some(body.data(), body.size(), ec);
  if (ec) return fail(ec.message());
  json::value root = parser.release();

  Command command;
  if (root.is_null()) return command;  // null decodes to the empty command
  if (!root.is_object()) return fail("the request body is not a JSON object");

  // Like a case-insensitive field match: the last matching key wins.
  for (const auto& [key, value] : root.get_object()) {
    if (equalsIgnoringCase(key, "action")) {
      // A null is skipped, not stored: {"action":"a","ACTION":null} keeps "a".
      if (value.is_null()) continue;
      if (!value.is_string()) return fail("\"action\" must be a string");
      command.action = value.get_string();
    } else if (equalsIgnoringCase(key, "params")) {
      if (value.is_null()) continue;
      if (!value.is_object()) return fail("\"params\" must be an object of strings");
      Params::Map map;
      for (const auto& [name, item] : value.get_object()) {
        if (item.is_null()) {
          // Indexing creates the entry with an empty string. A null parameter therefore reads like
          // a missing one, yet still shows up in describe() and undeclared().
          map[std::string(name)];
          continue;
        }
        if (!item.is_string())
          return fail(fmt::format("parameter \"{}\" must be a string", std::string_view(name)));
        map.insert_or_assign(std::string(name), std::string(item.get_string()));
      }
      // Replaces the whole set: a later "PARAMS" object is not merged with an earlier "params".
      command.params = Params(std::move(map));
    }
  }
  return command;
}

}  // namespace brovik
