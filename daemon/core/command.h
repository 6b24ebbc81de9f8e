#pragma once

#include <boost/json/value.hpp>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/core/action_decl.h"

namespace brovik {

class Daemon;

// The integer rule of every defaulted parameter: a base-10 integer with an optional sign;
// `fallback` when empty, unparsable, out of range or below 1.
int integerOr(std::string_view text, int fallback);

// The string parameters of one command, read through the action's declaration: the kind and
// default of each name live in its ParamDecl. Reading a name the action does not declare is a
// fault in the action (its reference would not list it) and throws std::logic_error. Without a
// declaration (tests of the rules themselves) every name may be read and the defaults are the
// arguments'.
class Params {
 public:
  using Map = std::map<std::string, std::string, std::less<>>;

  Params() = default;
  explicit Params(Map values) : values_(std::move(values)) {}

  // The value under `key`, or "" when it is missing. Never trimmed.
  const std::string& str(std::string_view key) const;
  // A base-10 integer with an optional sign; the declared default (else `fallback`) when
  // missing, empty, unparsable, out of range or below 1.
  int integer(std::string_view key, int fallback = 5) const;
  // A flag: with a declared default of "true", false only for the exact text "false"; else
  // true only for the exact text "true".
  bool flag(std::string_view key) const;
  // The value; fails with the declared `missing` text (else `message`) when it is empty.
  Result<std::string> required(std::string_view key, std::string_view message = {}) const;
  // An integer of 0 or more; nullopt when missing, empty, unparsable or negative. Values
  // beyond the int range read as its largest value.
  std::optional<int> optionalCount(std::string_view key) const;
  // A required integer (negative allowed); fails with the declared `invalid` text (else
  // `message`) when it does not parse.
  Result<long long> number(std::string_view key, std::string_view message = {}) const;
  // A required decimal floating-point number; fails like number().
  Result<double> decimal(std::string_view key, std::string_view message = {}) const;

  // The rule for a group of required integers: all present, else the first key's declared
  // `missing` text; then each parsed in order, the first that fails giving its own `invalid`
  // text. Values in the order of `keys`.
  Result<std::vector<long long>> numbers(std::initializer_list<std::string_view> keys) const;

  // The action whose parameters these are; unset, every name may be read.
  void declare(const ActionDecl* action) { action_ = action; }
  const ActionDecl* action() const { return action_; }
  // The declaration of `key`: nullptr without a declared action; throws std::logic_error when
  // the action does not declare the name.
  const ParamDecl* decl(std::string_view key) const;
  // The given names the action does not read, in order.
  std::vector<std::string> undeclared() const;

  // The client session the command works in (its X-Brovik-Session header): the view of the
  // tab registry it resolves tabs in; "" for the shared view.
  const std::string& session() const { return session_; }
  void setSession(std::string name) { session_ = std::move(name); }
  // The id of the request that carries the command (X-Request-Id), for its log line.
  const std::string& requestId() const { return requestId_; }
  void setRequestId(std::string id) { requestId_ = std::move(id); }

  const Map& all() const { return values_; }
  // "map[k1:v1 k2:v2]", keys sorted: how parameters appear in debug lines.
  std::string describe() const;

 private:
  Map values_;
  const ActionDecl* action_ = nullptr;
  std::string session_;
  std::string requestId_;
};

// `data` already written as JSON text by writeJson's rules. A large record (an accessibility
// tree) hands this over: building a value tree first and writing that costs several times more.
struct RawJson {
  std::string text;
};

// What a successful handler hands back: a value for `data`, or none (no `data` key).
using Data = std::optional<std::variant<boost::json::value, RawJson>>;
using Handler = std::function<Result<Data>(Daemon&, const Params&)>;

class HttpRequest;
class HttpResponse;
using ActionRouteHandler = std::function<void(Daemon&, HttpRequest&, HttpResponse&)>;

// A handler's reply from an operation's result: no `data` for a Status, the value itself for
// anything else (records through their appendJson() when they have one, else their toJson()).
inline Result<Data> reply(const Status& status) {
  if (!status) return fail(status.error());
  return Data();
}
template <class T>
Result<Data> reply(Result<T> result) {
  if (!result) return fail(result.error());
  if constexpr (requires(std::string & out) { result->appendJson(out); }) {
    RawJson raw;
    result->appendJson(raw.text);
    return Data(std::move(raw));
  } else if constexpr (requires { result->toJson(); })
    return Data(result->toJson());
  else
    return Data(boost::json::value(std::move(*result)));
}

// One action: its declaration and its handler.
struct Action {
  ActionDecl decl;
  Handler handler;
};

// The actions, their areas and the records of their replies: each module adds its own, beside
// their bodies, once at start-up; only read afterwards.
class ActionTable {
 public:
  // Throws std::logic_error for a name added twice or a parameter declared twice.
  void add(ActionDecl decl, Handler handler);
  void addArea(AreaDecl area);
  void addRecord(RecordDecl record);
  void addRoute(RouteDecl decl, ActionRouteHandler handler);

  const Action* find(std::string_view name) const;
  size_t size() const { return actions_.size(); }
  // Every action name, sorted.
  std::vector<std::string> names() const;
  // In the order they were added.
  const std::vector<const Action*>& inOrder() const { return order_; }
  const std::vector<AreaDecl>& areas() const { return areas_; }
  const std::vector<RecordDecl>& records() const { return records_; }
  const RecordDecl* record(std::string_view name) const;
  struct Route {
    RouteDecl decl;
    ActionRouteHandler handler;
  };
  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::map<std::string, Action, std::less<>> actions_;
  std::vector<const Action*> order_;
  std::vector<AreaDecl> areas_;
  std::vector<RecordDecl> records_;
  std::vector<Route> routes_;
};

// The reply record of /command and /status: keys "success", "data" (only when present),
// "error" (only when not empty).
struct Response {
  bool success = false;
  Data data;
  std::string error;

  boost::json::value toJson() const;
  // The reply body: the JSON document and a newline.
  std::string body() const;
  // The same in the three pieces it is made of, to be written one after the other: a large
  // `data` text goes out as it stands instead of being copied into one body first.
  struct Pieces {
    std::string head;       // up to `data`, or including it when it is a value
    std::string_view data;  // the RawJson text; empty for any other `data`
    std::string tail;

    size_t size() const { return head.size() + data.size() + tail.size(); }
    std::string joined() &&;
  };
  Pieces pieces() const;
};

// A decoded request body.
struct Command {
  std::string action;
  Params params;
};

// Decodes one JSON value from `body` (trailing data ignored). Keys "action" and "params" are
// matched without regard to case; a non-string action or parameter value fails.
Result<Command> decodeCommand(std::string_view body);

// The daemon's own action (`version`) and the /command route.
void registerCommandActions(ActionTable& table);

}  // namespace brovik
