// GET /events: the stream's Server-Sent Events read as they come, each record handed on.
#include <fmt/format.h>

#include <cctype>

#include "brovik/client.h"
#include "http.h"
#include "json_text.h"

namespace brovik::client {
namespace {

std::string queryEncoded(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace

Status Client::FollowEvents(const EventStreamOptions& options,
                            const std::function<bool(const Json& record)>& onRecord) const {
  std::string target = "/events";
  char separator = '?';
  for (auto [name, value] : {std::pair<std::string_view, std::string_view>{"types", options.types},
                             {"tab", options.tab},
                             {"last-event-id", options.lastEventId}}) {
    if (value.empty()) continue;
    target += fmt::format("{}{}={}", separator, name, queryEncoded(value));
    separator = '&';
  }
  std::string pending;
  bool stopped = false;
  std::optional<Error> undecodable;
  // Stops the transfer; why is in `stopped` or `undecodable`.
  auto stop = [] { return std::unexpected(Error{.message = "stopped"}); };
  detail::BodySink sink{
      .open = [] { return Status(); },
      .write = [&](std::string_view chunk) -> Status {
        pending.append(chunk);
        size_t at = 0;
        for (size_t end; (end = pending.find("\n\n", at)) != std::string::npos; at = end + 2) {
          std::string_view block(pending.data() + at, end - at);
          size_t data = block.starts_with("data: ") ? 0 : block.find("\ndata: ");
          if (data == std::string_view::npos) continue;  // a comment or `retry:`
          std::string_view line = block.substr(block.find("data: ", data) + 6);
          line = line.substr(0, line.find('\n'));
          auto record = detail::parseFirstValue(line);
          if (!record) {
            undecodable = Error{.message = fmt::format("GET {}{}: an event is not JSON: {}",
                                                       serverURL(), target, line),
                                .kind = ErrorKind::decoding};
            return stop();
          }
          if (!onRecord(detail::fromBoost(*record))) {
            stopped = true;
            return stop();
          }
        }
        pending.erase(0, at);
        return {};
      }};
  detail::HttpRequest request{.method = "GET", .target = target, .sink = &sink};
  auto reply = detail::roundTrip(endpoint(), request, timeout());
  if (stopped) return {};
  if (undecodable) return std::unexpected(*undecodable);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200)
    return std::unexpected(Error{
        .message = fmt::format("unexpected status code: {}, body: {}", reply->status, reply->body),
        .kind = ErrorKind::httpStatus,
        .httpStatus = static_cast<int>(reply->status),
        .daemonError = reply->body,
        .daemonKind = reply->errorKind});
  return {};
}

}  // namespace brovik::client
