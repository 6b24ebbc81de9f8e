#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "brovik/client_accessibility.h"
#include "brovik/client_result.h"

// Typed client of the daemon's HTTP command interface. Every call opens its own connection,
// so one Client may be used from any number of threads at once.
namespace brovik::client {

using Params = std::map<std::string, std::string>;

// The daemon's reply to a command.
struct Response {
  bool success = false;
  std::optional<boost::json::value> data;  // absent when the daemon wrote none (or null)
  std::string error;
};

class Client {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{60'000};

  Client(std::string host, int port);

  // "http://host:port", no trailing slash.
  const std::string& serverURL() const { return serverURL_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

  // A copy whose requests each end after `timeout` (connection to end of body) instead of 60 s.
  Client WithTimeout(std::chrono::milliseconds timeout) const;

  // GET /status: the reply's `success`.
  Result<bool> CheckStatus() const;

  // POST /command. A reply with `success` false is returned as is; judging it is the caller's.
  Result<Response> SendCommand(std::string_view action, const Params& params) const;

  // A `timeout` of 0 or less is not sent, so the daemon applies its default.
  Result<std::string> OpenTab(int timeout) const;
  Status LoadURL(std::string_view tabID, std::string_view url, int timeout) const;
  Status CloseTab(std::string_view tabID, int timeout) const;
  Result<AccessibilityTreeResult> GetAccessibilityTree(std::string_view tabID,
                                                       std::optional<int> depth, int timeout) const;
  Result<AccessibilityTreeResult> GetPartialAccessibilityTree(std::string_view tabID,
                                                              std::string_view selector,
                                                              bool fetchRelatives,
                                                              int timeout) const;
  Result<AccessibilityQueryResult> QueryAccessibilityTree(std::string_view tabID,
                                                          std::string_view selector,
                                                          std::string_view accessibleName,
                                                          std::string_view role, int timeout) const;

 private:
  // SendCommand, with a reply of `success` false turned into "<failurePrefix>: <error>".
  Result<Response> run(std::string_view action, const Params& params,
                       std::string_view failurePrefix) const;

  std::string host_;
  int port_;
  std::string serverURL_;
  std::chrono::milliseconds timeout_ = kDefaultTimeout;
};

// A client for the daemon at host:port with the 60-second request timeout.
Client NewClient(std::string_view host, int port);

}  // namespace brovik::client
