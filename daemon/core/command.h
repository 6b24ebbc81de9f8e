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

namespace brovik {

class Daemon;

// The integer rule of every defaulted parameter: a base-10 integer with an optional sign;
// `fallback` when empty, unparsable, out of range or below 1.
int integerOr(std::string_view text, int fallback);

// The string parameters of one command, read by the rules every action shares.
class Params {
 public:
  using Map = std::map<std::string, std::string, std::less<>>;

  Params() = default;
  explicit Params(Map values) : values_(std::move(values)) {}

  // The value under `key`, or "" when it is missing. Never trimmed.
  const std::string& str(std::string_view key) const;
  // A base-10 integer with an optional sign; `fallback` when missing, empty, unparsable, out
  // of range or below 1.
  int integer(std::string_view key, int fallback = 5) const;
  // True only for the exact text "true".
  bool flag(std::string_view key) const;
  // False only for the exact text "false".
  bool flagDefaultTrue(std::string_view key) const;
  // Fails with `message` unless every key has a non-empty value.
  Status requireAll(std::initializer_list<std::string_view> keys, std::string_view message) const;
  // An integer of 0 or more; nullopt when missing, empty, unparsable or negative. Values
  // beyond the int range read as its largest value.
  std::optional<int> optionalCount(std::string_view key) const;
  // A required integer (negative allowed); fails with `message` when it does not parse.
  Result<long long> number(std::string_view key, std::string_view message) const;
  // A required decimal floating-point number; fails with `message` when it does not parse.
  Result<double> decimal(std::string_view key, std::string_view message) const;

  // The rule for a group of required integers: all present, else `missing`; then each parsed
  // in order, the first that fails giving its own message. Values in the order of `keys`.
  struct NumberKey {
    std::string_view key;
    std::string_view invalid;
  };
  Result<std::vector<long long>> numbers(std::initializer_list<NumberKey> keys,
                                         std::string_view missing) const;

  // The names the action reads. Reading any other name is a fault in the action (its
  // reference would not list it) and throws std::logic_error; unset, every name may be read.
  void declare(const std::vector<std::string>* names) { declared_ = names; }
  // The given names the action does not read, in order.
  std::vector<std::string> undeclared() const;

  const Map& all() const { return values_; }
  // "map[k1:v1 k2:v2]", keys sorted: how parameters appear in debug lines.
  std::string describe() const;

 private:
  Map values_;
  const std::vector<std::string>* declared_ = nullptr;
};

// `data` already written as JSON text by writeJson's rules. A large record (an accessibility
// tree) hands this over: building a value tree first and writing that costs several times more.
struct RawJson {
  std::string text;
};

// What a successful handler hands back: a value for `data`, or none (no `data` key).
using Data = std::optional<std::variant<boost::json::value, RawJson>>;
using Handler = std::function<Result<Data>(Daemon&, const Params&)>;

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

// One action: its handler and the names of every parameter it reads.
struct Action {
  std::vector<std::string> parameters;
  Handler handler;
};

// Action name to action; filled once at start-up, only read afterwards.
class ActionTable {
 public:
  void add(std::string name, std::vector<std::string> parameters, Handler handler);
  const Action* find(std::string_view name) const;
  size_t size() const { return actions_.size(); }
  // Every action name, sorted.
  std::vector<std::string> names() const;

 private:
  std::map<std::string, Action, std::less<>> actions_;
};

// Every action of every module.
const ActionTable& actionTable();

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

// Each module adds its actions here; called once, in this order, to build the table.
void registerCommandActions(ActionTable& table);
void registerReservedActions(ActionTable& table);
void registerTabActions(ActionTable& table);
void registerFileActions(ActionTable& table);
void registerNavigationActions(ActionTable& table);
void registerFrameActions(ActionTable& table);
void registerPageActions(ActionTable& table);
void registerAccessibilityActions(ActionTable& table);
void registerConsoleActions(ActionTable& table);
void registerSiteDataActions(ActionTable& table);
void registerFormActions(ActionTable& table);
void registerFormBatchActions(ActionTable& table);
void registerInputActions(ActionTable& table);
void registerPageReadActions(ActionTable& table);

}  // namespace brovik
