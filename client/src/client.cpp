#include "brovik/client.h"

#include <fmt/format.h>

#include "http.h"
#include "json_text.h"
#include "records.h"

namespace brovik::client {
namespace {

std::unexpected<Error> decodingFailure(std::string message) {
  return detail::decodingError(std::move(message));
}

// Optional parameters are sent only when set, so the daemon applies its own defaults.
void putTimeout(Params& params, int timeout) {
  // Zero and negative values both count as unset. The number travels to the daemon as text, 5 as
  // "5"; it does not stretch timeout_, which still bounds the whole HTTP exchange.
  if (timeout > 0) params["timeout"] = std::to_string(timeout);
}

void putIfNotEmpty(Params& params, const char* key, std::string_view value) {
  if (!value.empty()) params[key] = std::string(value);
}

std::unexpected<Error> statusFailure(const detail::HttpReply& reply, bool withBody) {
  return std::unexpected(Error{
      .message = withBody
                     ? fmt::format("unexpected status code: {}, body: {}", reply.status, reply.body)
                     : fmt::format("unexpected status code: {}", reply.status),
      .kind = ErrorKind::httpStatus,
      .httpStatus = static_cast<int>(reply.status),
      .daemonError = reply.body,
      .daemonKind = reply.errorKind});
}

std::unexpected<Error> daemonFailure(std::string message, const Response& response) {
  return std::unexpected(Error{.message = std::move(message),
                               .kind = ErrorKind::daemon,
                               .daemonError = response.error,
                               .daemonKind = response.errorKind});
}

}  // namespace

Client::Client(std::string host, int port)
    : host_(std::move(host)),
      port_(port),
      serverURL_(fmt::format("http://{}:{}", host_, port_)),
      pool_(detail::newPool()) {}

Client NewClient(std::string_view host, int port) { return Client(std::string(host), port); }

Client NewUnixClient(std::string_view path) {
  return Client("localhost", 0).WithUnixSocket(std::string(path));
}

Client Client::WithUnixSocket(std::string path) const {
  Client copy = *this;
  copy.serverURL_ = fmt::format("unix:{}", path);
  copy.socketPath_ = std::move(path);
  copy.pool_ = detail::newPool();  // another address: connections of its own
  return copy;
}

Client Client::WithToken(std::string token) const {
  Client copy = *this;
  copy.token_ = std::move(token);
  return copy;
}

detail::Endpoint Client::endpoint() const {
  return {.host = host_,
          .port = port_,
          .serverURL = serverURL_,
          .socketPath = socketPath_,
          .token = token_,
          .pool = pool_.get()};
}

// Works on a copy, so a client already in use keeps its own deadline.
Client Client::WithTimeout(std::chrono::milliseconds timeout) const {
  Client copy = *this;
  copy.timeout_ = timeout;
  return copy;
}

Client Client::WithSession(std::string name) const {
  Client copy = *this;
  copy.session_ = std::move(name);
  return copy;
}

Result<bool> Client::CheckStatus() const {
  detail::HttpRequest request{
      .method = "GET", .target = "/status", .readBodyOnError = false, .session = session_};
  auto reply = detail::roundTrip(endpoint(), request, timeout_);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return statusFailure(*reply, false);
  auto response = detail::decodeResponse(reply->body);
  if (!response) return std::unexpected(response.error());
  return response->success;
}

Result<StatusReport> Client::GetStatus() const {
  detail::HttpRequest request{.method = "GET", .target = "/status", .session = session_};
  auto reply = detail::roundTrip(endpoint(), request, timeout_);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return statusFailure(*reply, true);
  auto response = detail::decodeResponse(reply->body);
  if (!response) return std::unexpected(response.error());
  return decodeRecord<StatusReport>(response->data.value_or(nullptr), "status reply");
}

Result<Response> Client::SendCommand(std::string_view action, const Params& params) const {
  detail::HttpRequest request{.method = "POST",
                              .target = "/command",
                              .body = detail::encodeCommand(action, params),
                              .contentType = "application/json",
                              .session = session_};
  auto reply = detail::roundTrip(endpoint(), request, timeout_);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return statusFailure(*reply, true);
  auto response = detail::decodeResponse(reply->body);
  if (response && !response->success) response->errorKind = std::move(reply->errorKind);
  return response;
}

Result<Response> Client::run(std::string_view action, const Params& params,
                             std::string_view failurePrefix) const {
  auto response = SendCommand(action, params);
  if (response && !response->success) {
    return daemonFailure(fmt::format("{}: {}", failurePrefix, response->error), *response);
  }
  return response;
}

Result<Json> Client::Run(std::string_view action, const Params& params) const {
  auto response = SendCommand(action, params);
  if (!response) return std::unexpected(response.error());
  if (!response->success) return daemonFailure(response->error, *response);
  return std::move(response->data).value_or(nullptr);
}

Result<std::string> Client::OpenTab(int timeout) const {
  Params params;
  putTimeout(params, timeout);
  auto response = run("open-tab", params, "failed to open tab");
  if (!response) return std::unexpected(response.error());
  // A null pointer covers two cases, no data at all and data of another kind: a reply with the
  // number 7 ends in the same decoding error as one without data. The text is copied out before
  // response goes away.
  const auto* id = response->data ? response->data->get<std::string>() : nullptr;
  if (!id) return decodingFailure("unexpected response data type");
  return *id;
}

Status Client::LoadURL(std::string_view tabID, std::string_view url, int timeout) const {
  Params params{{"url", std::string(url)}};
  putIfNotEmpty(params, "tab", tabID);
  putTimeout(params, timeout);
  auto response = run("load-url", params, "failed to load URL");
  if (!response) return std::unexpected(response.error());
  return {};
}

Status Client::CloseTab(std::string_view tabID, int timeout) const {
  Params params;
  putIfNotEmpty(params, "tab", tabID);
  putTimeout(params, timeout);
  auto response = run("close-tab", params, "failed to close tab");
  if (!response) return std::unexpected(response.error());
  return {};
}

Result<AccessibilityTreeResult> Client::GetAccessibilityTree(std::string_view tabID,
                                                             std::optional<int> depth,
                                                             int timeout) const {
  Params params;
  putIfNotEmpty(params, "tab", tabID);
  // Depth is optional rather than "positive means set", so an explicit 0 is sent, while a timeout
  // of 0 is not.
  if (depth) params["depth"] = std::to_string(*depth);
  putTimeout(params, timeout);
  auto response = run("get-accessibility-tree", params, "failed to get accessibility tree");
  if (!response) return std::unexpected(response.error());
  // Absent data reads as null: a result with no nodes.
  return decodeRecord<AccessibilityTreeResult>(response->data.value_or(nullptr),
                                               "failed to unmarshal accessibility tree result");
}

Result<AccessibilityTreeResult> Client::GetPartialAccessibilityTree(std::string_view tabID,
                                                                    const Target& element,
                                                                    bool fetchRelatives,
                                                                    int timeout) const {
  Params params{{"fetch-relatives", fetchRelatives ? "true" : "false"}};
  detail::putTarget(params, element);
  putIfNotEmpty(params, "tab", tabID);
  putTimeout(params, timeout);
  auto response =
      run("get-partial-accessibility-tree", params, "failed to get partial accessibility tree");
  if (!response) return std::unexpected(response.error());
  return decodeRecord<AccessibilityTreeResult>(response->data.value_or(nullptr),
                                               "failed to unmarshal accessibility tree result");
}

Result<AccessibilityQueryResult> Client::QueryAccessibilityTree(std::string_view tabID,
                                                                std::string_view selector,
                                                                std::string_view accessibleName,
                                                                std::string_view role,
                                                                int timeout) const {
  // Each filter is left out on its own when empty, so a call with only a role sends "role" plus
  // the tab and timeout if those are set.
  Params params;
  putIfNotEmpty(params, "tab", tabID);
  putIfNotEmpty(params, "selector", selector);
  putIfNotEmpty(params, "accessible-name", accessibleName);
  putIfNotEmpty(params, "role", role);
  putTimeout(params, timeout);
  auto response = run("query-accessibility-tree", params, "failed to query accessibility tree");
  if (!response) return std::unexpected(response.error());
  return decodeRecord<AccessibilityQueryResult>(response->data.value_or(nullptr),
                                                "failed to unmarshal accessibility query result");
}

}  // namespace brovik::client
