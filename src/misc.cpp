#include "misc.h"

#include <chrono>

namespace Varnok {

TimePoint now() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace Varnok
