#include "daemon/actions/state_records.h"

#include <algorithm>
#include <cmath>

namespace brovik {

namespace json = boost::json;

namespace {

Error badItem(std::string_view where, std::string_view what) {
  return Error{fmt::format("{}: {}", where, what), ErrorKind::invalidArgument};
}

bool knownCookieKey(std::string_view key) {
  return key == "url" ||
         std::find(std::begin(kCookieKeys), std::end(kCookieKeys), key) != std::end(kCookieKeys);
}

// The string under `key`, or an error naming it; nullptr when absent and not required.
Result<const json::string*> stringAt(const json::object& item, std::string_view key, bool required,
                                     std::string_view where) {
  const json::value* value = item.if_contains(key);
  if (!value) {
    if (required) return fail(badItem(where, fmt::format("{} is missing", key)));
    return static_cast<const json::string*>(nullptr);
  }
  if (!value->is_string()) return fail(badItem(where, fmt::format("{} must be a string", key)));
  return &value->get_string();
}

}  // namespace

Result<json::object> cookieParam(const json::value& item, std::string_view where) {
  if (!item.is_object()) return fail(badItem(where, "not a JSON object"));
  const json::object& cookie = item.get_object();
  for (const auto& entry : cookie)
    if (!knownCookieKey(entry.key()))
      return fail(badItem(where, fmt::format("unknown key \"{}\"", std::string(entry.key()))));
  json::object out;
  for (std::string_view key : {"name", "value"}) {
    auto text = stringAt(cookie, key, true, where);
    if (!text) return fail(text.error());
    out[key] = **text;
  }
  if (out["name"].get_string().empty()) return fail(badItem(where, "name is empty"));
  auto url = stringAt(cookie, "url", false, where);
  auto domain = stringAt(cookie, "domain", false, where);
  auto path = stringAt(cookie, "path", false, where);
  for (const auto* found : {&url, &domain, &path})
    if (!*found) return fail(found->error());
  if (*url) {
    if (*domain || *path) return fail(badItem(where, "give url or domain and path, not both"));
    if (!(*url)->starts_with("http://") && !(*url)->starts_with("https://"))
      return fail(badItem(where, "url must start with http:// or https://"));
    out["url"] = **url;
  } else {
    if (!*domain || (*domain)->empty()) return fail(badItem(where, "give url or domain"));
    out["domain"] = **domain;
    out["path"] = *path ? **path : json::string("/");
    if (!out["path"].get_string().starts_with("/"))
      return fail(badItem(where, "path must start with /"));
  }
  if (const json::value* expires = cookie.if_contains("expires")) {
    if (!expires->is_number()) return fail(badItem(where, "expires must be a number"));
    double seconds = expires->to_number<double>();
    if (!std::isfinite(seconds) || (seconds != -1 && seconds <= 0))
      return fail(badItem(where, "expires must be -1 (a session cookie) or seconds since 1970"));
    if (seconds != -1) out["expires"] = seconds;
  }
  for (std::string_view key : {"httpOnly", "secure"}) {
    if (const json::value* flag = cookie.if_contains(key)) {
      if (!flag->is_bool()) return fail(badItem(where, fmt::format("{} must be a boolean", key)));
      out[key] = flag->get_bool();
    }
  }
  auto sameSite = stringAt(cookie, "sameSite", false, where);
  if (!sameSite) return fail(sameSite.error());
  if (*sameSite) {
    std::string_view value = **sameSite;
    if (value != "Strict" && value != "Lax" && value != "None")
      return fail(badItem(where, "sameSite must be \"Strict\", \"Lax\" or \"None\""));
    out["sameSite"] = value;
  }
  return out;
}

Result<json::array> cookieParams(const json::value& list, std::string_view what) {
  if (!list.is_array()) return fail(badItem(what, "not a JSON list"));
  json::array out;
  const auto& items = list.get_array();
  for (size_t i = 0; i < items.size(); ++i) {
    auto param = cookieParam(items[i], fmt::format("cookie {}", i));
    if (!param) return fail(param.error());
    out.push_back(std::move(*param));
  }
  return out;
}

json::object cookieRecord(const json::object& browserCookie) {
  auto text = [&](std::string_view key) -> json::string {
    const json::value* v = browserCookie.if_contains(key);
    return v && v->is_string() ? v->get_string() : json::string();
  };
  auto flag = [&](std::string_view key) {
    const json::value* v = browserCookie.if_contains(key);
    return v && v->is_bool() && v->get_bool();
  };
  double expires = -1;
  const json::value* given = browserCookie.if_contains("expires");
  const json::value* session = browserCookie.if_contains("session");
  if (given && given->is_number() && !(session && session->is_bool() && session->get_bool()))
    expires = given->to_number<double>();
  if (expires <= 0) expires = -1;
  json::string sameSite = text("sameSite");
  if (sameSite.empty()) sameSite = "Lax";
  json::object out;
  out["name"] = text("name");
  out["value"] = text("value");
  out["domain"] = text("domain");
  out["path"] = text("path");
  // Whole seconds are written as integers, the way other tools write them.
  if (expires == std::floor(expires) && std::abs(expires) < 9e15)
    out["expires"] = static_cast<std::int64_t>(expires);
  else
    out["expires"] = expires;
  out["httpOnly"] = flag("httpOnly");
  out["secure"] = flag("secure");
  out["sameSite"] = std::move(sameSite);
  return out;
}

json::object stateDocument(const json::array& cookieRecords,
                           const std::vector<OriginStorage>& origins) {
  json::array originList;
  for (const auto& origin : origins) {
    json::array items;
    for (const auto& [name, value] : origin.items)
      items.push_back(json::object{{"name", name}, {"value", value}});
    originList.push_back(json::object{{"origin", origin.origin}, {"localStorage", items}});
  }
  return json::object{{"cookies", cookieRecords}, {"origins", std::move(originList)}};
}

bool isWebOrigin(std::string_view origin) {
  std::string_view rest;
  if (origin.starts_with("http://"))
    rest = origin.substr(7);
  else if (origin.starts_with("https://"))
    rest = origin.substr(8);
  else
    return false;
  return !rest.empty() && rest.find_first_of("/?#@ ") == std::string_view::npos;
}

Result<SavedState> parseStateDocument(std::string_view text) {
  boost::system::error_code ec;
  json::value doc = json::parse(text, ec);
  if (ec) return fail(ErrorKind::invalidArgument, fmt::format("not JSON: {}", ec.message()));
  if (!doc.is_object()) return fail(ErrorKind::invalidArgument, "not a JSON object");
  SavedState state;
  for (const auto& entry : doc.get_object()) {
    std::string_view key = entry.key();
    if (key == "cookies") {
      auto cookies = cookieParams(entry.value(), "cookies");
      if (!cookies) return fail(cookies.error());
      state.cookies = std::move(*cookies);
    } else if (key == "origins") {
      if (!entry.value().is_array()) return fail(badItem("origins", "not a JSON list"));
      const auto& list = entry.value().get_array();
      for (size_t i = 0; i < list.size(); ++i) {
        std::string where = fmt::format("origin {}", i);
        if (!list[i].is_object()) return fail(badItem(where, "not a JSON object"));
        const auto& item = list[i].get_object();
        OriginStorage origin;
        for (const auto& part : item) {
          // Other tools may save IndexedDB beside localStorage; it is not loaded.
          if (part.key() != "origin" && part.key() != "localStorage" && part.key() != "indexedDB")
            return fail(badItem(where, fmt::format("unknown key \"{}\"", std::string(part.key()))));
        }
        auto name = stringAt(item, "origin", true, where);
        if (!name) return fail(name.error());
        if (!isWebOrigin(**name))
          return fail(badItem(where, fmt::format("origin \"{}\" is not http(s)://host[:port]",
                                                 std::string(**name))));
        origin.origin = **name;
        const json::value* storage = item.if_contains("localStorage");
        if (storage && !storage->is_array())
          return fail(badItem(where, "localStorage must be a JSON list"));
        if (storage) {
          const auto& entries = storage->get_array();
          for (size_t j = 0; j < entries.size(); ++j) {
            std::string at = fmt::format("origin {} localStorage {}", i, j);
            if (!entries[j].is_object()) return fail(badItem(at, "not a JSON object"));
            const auto& pair = entries[j].get_object();
            auto itemName = stringAt(pair, "name", true, at);
            if (!itemName) return fail(itemName.error());
            auto itemValue = stringAt(pair, "value", true, at);
            if (!itemValue) return fail(itemValue.error());
            origin.items.emplace_back(**itemName, **itemValue);
          }
        }
        state.origins.push_back(std::move(origin));
      }
    } else {
      return fail(ErrorKind::invalidArgument,
                  fmt::format("unknown key \"{}\" (a state file has cookies and origins)", key));
    }
  }
  return state;
}

}  // namespace brovik
