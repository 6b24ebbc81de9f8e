#pragma once

// What other actions share of the page actions (page_actions.cpp).

#include <string>
#include <string_view>

#include "daemon/base/error.h"

namespace brovik {

class Daemon;
class Params;

// eval-js's evaluation: `code` run in the page of the tab `params` name, under their
// `timeout`; the result as text.
Result<std::string> evaluateInTab(Daemon& daemon, const Params& params, std::string_view code);

}  // namespace brovik
