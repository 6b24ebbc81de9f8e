#pragma once

// Client sessions: named views of the tab registry that clients pick with the X-Brovik-Session
// header, each optionally in a browser context of its own (isolated: cookies, storage and
// cache apart). The store only keeps the records and their rules (names, the bound, idle
// expiry); the daemon does the browser work of opening and closing them.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/base/error.h"
#include "daemon/core/action_decl.h"

namespace brovik {

inline constexpr std::string_view kSessionHeader = "X-Brovik-Session";

// What the header does, for the reference of the routes that read it.
extern const std::string_view kSessionHeaderText;
// `responses` and the refusals the header can cause, for the same routes.
std::vector<ResponseDecl> withSessionRefusals(std::vector<ResponseDecl> responses);

// Letters, digits, '-' and '_', 1 to 64 of them.
bool validSessionName(std::string_view name);
// The refusal of a name that is not valid, naming it.
std::string invalidSessionNameText(std::string_view name);

struct SessionLimits {
  std::chrono::milliseconds idle = std::chrono::minutes(30);
  size_t max = 64;
};

struct ClientSession {
  using Clock = std::chrono::system_clock;
  std::string name;
  bool isolated = false;
  std::string browserContext;  // the isolated session's context ID, else ""
  Clock::time_point created;
  Clock::time_point lastUsed;
};

class ClientSessions {
 public:
  using Clock = ClientSession::Clock;

  void setLimits(SessionLimits limits);
  SessionLimits limits() const;

  // Whether another session may be opened now (the bound is not reached).
  Status roomForOne() const;
  // Adds a session; fails (sessionLimit) past the bound, (invalidArgument) for a name in use.
  Result<ClientSession> open(ClientSession session);
  // The session, its last use set to `now`; opens a plain one under that name when there is
  // none (failing like open past the bound).
  Result<ClientSession> use(const std::string& name, Clock::time_point now);
  // Removes the session and hands it back.
  std::optional<ClientSession> close(const std::string& name);
  // Removes and hands back every session unused for longer than the idle time.
  std::vector<ClientSession> takeExpired(Clock::time_point now);
  std::optional<ClientSession> find(const std::string& name) const;
  // By name.
  std::vector<ClientSession> list() const;
  size_t size() const;

 private:
  Status roomLocked() const;

  mutable std::mutex mu_;
  SessionLimits limits_;
  std::map<std::string, ClientSession> sessions_;
};

}  // namespace brovik
