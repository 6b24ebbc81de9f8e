// Boost.JSON compiled into the library itself, so that programs using the installed client need
// neither Boost's headers nor its libraries.
#include <boost/json/src.hpp>
