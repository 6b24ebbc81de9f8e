#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "daemon/base/error.h"
#include "daemon/cdp/connection.h"
#include "daemon/cdp/deadline.h"

namespace brovik::cdp {

// What all handles of one attached page share.
struct PageState {
  std::shared_ptr<Connection> connection;
  std::string targetId;
  std::string sessionId;
};

// A handle to a page: the shared page state plus an optional deadline. Copies are cheap;
// `withTimeout` derives a handle whose every call stops at the deadline.
class Page {
 public:
  // Each call through a handle without a deadline is still bounded by this, so that a browser
  // that stops answering can never hold a request forever.
  static constexpr auto kUnboundedCallLimit = std::chrono::minutes(2);

  Page() = default;
  explicit Page(std::shared_ptr<PageState> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }
  const std::string& targetId() const { return state_->targetId; }
  const std::string& sessionId() const { return state_->sessionId; }
  const std::shared_ptr<PageState>& state() const { return state_; }
  Connection& connection() const { return *state_->connection; }

  // Deadlines nest: the derived handle keeps the sooner of its own and the new one.
  Page withDeadline(const Deadline& deadline) const {
    Page copy = *this;
    copy.deadline_ = deadline_.sooner(deadline);
    return copy;
  }
  Page withTimeout(int seconds) const { return withDeadline(Deadline::seconds(seconds)); }
  const Deadline& deadline() const { return deadline_; }

  // A protocol call in this page's session, bounded by the handle's deadline.
  Result<boost::json::object> call(std::string_view method,
                                   const boost::json::object& params = {}) const;

 private:
  std::shared_ptr<PageState> state_;
  Deadline deadline_;
};

}  // namespace brovik::cdp
