// The test twin of libtilvard64: the same library, with the least reply wait
// of fiscal commands divided by tvtest::kShortWaitDivisor as it loads, the
// factor by which the service's twin (ShortWaitTilvard.cpp) divides its link
// waits. Tests that run the two together keep the production ratio between
// the service's answer bound and the client's wait.
#include "client/ClientTimeouts.h"
#include "tests/support/TilvardProcess.h"

namespace {

[[maybe_unused]] const bool kDivided = [] {
    morlettlib::divideFiscalReplyWait(tvtest::kShortWaitDivisor);
    return true;
}();

} // namespace
