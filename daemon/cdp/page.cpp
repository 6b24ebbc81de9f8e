/*
 * Forwards a protocol call to the shared connection, bounded by the handle's deadline or else a
 * fresh default limit.
 */
#include "daemon/cdp/page.h"

namespace brovik::cdp {

Result<boost::json::object> Page::call(std::string_view method,
                                       const boost::json::object& params) const {
  Deadline bound = deadline_.isSet() ? deadline_ : Deadline::in(kUnboundedCallLimit);
  return state_->connection->call(state_->sessionId, method, params, bound);
}

}  // namespace brovik::cdp
