#include "daemon/core/client_sessions.h"

#include <fmt/format.h>

#include <algorithm>

namespace brovik {

const std::string_view kSessionHeaderText =
    "the client session to work in (1 to 64 letters, digits, `-` or `_`): its own current tab, "
    "tab history and iframe contexts; opened (not isolated) when no session has the name. "
    "Without it, the shared view. See [`POST /sessions`](#post-sessions).";

std::vector<ResponseDecl> withSessionRefusals(std::vector<ResponseDecl> responses) {
  responses.insert(responses.end(),
                   {{.status = 400,
                     .description = "invalid session name ...",
                     .contentType = "text/plain",
                     .when = "an X-Brovik-Session header that is not a session name",
                     .namesKind = true},
                    {.status = 429,
                     .description = "too many sessions: ...",
                     .contentType = "text/plain",
                     .when = "an X-Brovik-Session header would open a session past `-max-sessions`",
                     .namesKind = true}});
  return responses;
}

bool validSessionName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

std::string invalidSessionNameText(std::string_view name) {
  // The name is shown only when it is short: it may be anything a client sent.
  std::string shown = name.size() <= 64 ? fmt::format(" \"{}\"", name) : "";
  return fmt::format("invalid session name{}: use 1 to 64 letters, digits, '-' or '_'", shown);
}

void ClientSessions::setLimits(SessionLimits limits) {
  std::lock_guard lock(mu_);
  limits_ = limits;
}

SessionLimits ClientSessions::limits() const {
  std::lock_guard lock(mu_);
  return limits_;
}

Status ClientSessions::roomLocked() const {
  if (sessions_.size() < limits_.max) return {};
  return failf(ErrorKind::sessionLimit,
               "too many sessions: at most {} may be open; close one (DELETE /sessions?name=...)",
               limits_.max);
}

Status ClientSessions::roomForOne() const {
  std::lock_guard lock(mu_);
  return roomLocked();
}

Result<ClientSession> ClientSessions::open(ClientSession session) {
  std::lock_guard lock(mu_);
  if (sessions_.count(session.name))
    return failf(ErrorKind::invalidArgument, "session {} already exists", session.name);
  if (auto room = roomLocked(); !room) return fail(room.error());
  sessions_[session.name] = session;
  return session;
}

Result<ClientSession> ClientSessions::use(const std::string& name, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (auto it = sessions_.find(name); it != sessions_.end()) {
    it->second.lastUsed = now;
    return it->second;
  }
  if (auto room = roomLocked(); !room) return fail(room.error());
  ClientSession session{.name = name, .created = now, .lastUsed = now};
  sessions_[name] = session;
  return session;
}

std::optional<ClientSession> ClientSessions::close(const std::string& name) {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(name);
  if (it == sessions_.end()) return std::nullopt;
  ClientSession session = std::move(it->second);
  sessions_.erase(it);
  return session;
}

std::vector<ClientSession> ClientSessions::takeExpired(Clock::time_point now) {
  std::lock_guard lock(mu_);
  std::vector<ClientSession> expired;
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (now - it->second.lastUsed > limits_.idle) {
      expired.push_back(std::move(it->second));
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
  return expired;
}

std::optional<ClientSession> ClientSessions::find(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(name);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

std::vector<ClientSession> ClientSessions::list() const {
  std::lock_guard lock(mu_);
  std::vector<ClientSession> all;
  for (const auto& [name, session] : sessions_) all.push_back(session);
  return all;
}

size_t ClientSessions::size() const {
  std::lock_guard lock(mu_);
  return sessions_.size();
}

}  // namespace brovik
