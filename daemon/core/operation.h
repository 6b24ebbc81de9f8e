#pragma once

// The skeleton of an action on a tab: the tab resolved by the action's declared TabUse, then
// one unit of browser work on it under the action's `timeout`:
//
//   return reply(onTab(d, p, "getting page source", [](const cdp::Page& page) {
//     return page.html();
//   }));

#include <string_view>
#include <utility>

#include "daemon/core/action_deadline.h"
#include "daemon/core/command.h"
#include "daemon/core/daemon.h"

namespace brovik {

template <class Work>
auto onTab(Daemon& daemon, const Params& params, std::string_view activity, Work work)
    -> decltype(work(std::declval<const cdp::Page&>())) {
  auto page = daemon.resolveTab(params);
  if (!page) return fail(page.error());
  return runAction(params.integer("timeout"), activity, [&](const cdp::Deadline& deadline) {
    return work(page->withDeadline(deadline));
  });
}

}  // namespace brovik
