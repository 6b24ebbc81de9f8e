#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

#include "brovik/client.h"

namespace brovik::client::detail {

// {"action":...,"params":{...}}: params always present, keys sorted, strings escaped, bytes
// that are not UTF-8 replaced by U+FFFD so the daemon always receives valid JSON.
std::string encodeCommand(std::string_view action, const Params& params);

// Names an element in a command: a selector under `selectorKey`, a ref under `refKey`; sent also
// when empty, so the daemon says what is missing.
inline void putTarget(Params& params, const Target& target, const char* selectorKey = "selector",
                      const char* refKey = "ref") {
  params[target.isRef() ? refKey : selectorKey] = target.value();
}

// A Boost.JSON value as the public Json.
Json fromBoost(const boost::json::value& value);

// The first JSON value of `text`; whatever follows it is ignored.
Result<boost::json::value> parseFirstValue(std::string_view text);

// A daemon reply: an object with `success`, optional `data` and optional `error`.
Result<Response> decodeResponse(std::string_view body);

// An ErrorKind::decoding failure.
std::unexpected<Error> decodingError(std::string message);

}  // namespace brovik::client::detail
