#pragma once

#include <functional>
#include <string>

namespace brovik {

class Daemon;

// Which event records a client session sees: those of the tabs it has opened or made current
// (a tab stays its own after it closes), and those of no tab. For EventFilter::tabVisible;
// the filter keeps a bounded set of the tabs it has let through.
std::function<bool(const std::string&)> sessionTabFilter(Daemon& d, std::string session);

}  // namespace brovik
