// The test twin of tilvard: the same program, with the Vcom family's link
// waits, the FR family's time-outs, the stop notice's renewal period and a
// session's idle lifetime divided by tvtest::kShortWaitDivisor,
// so that tests can wait out a silent register in seconds. Started by TilvardProcess with
// Options::shortLinkWaits.
#include "service/ProductionHolders.h"
#include "service/Program.h"
#include "tests/support/TilvardProcess.h"

int main()
{
    return tilvard::runTilvard(tilvard::productionHolderFactories(
        lumo::trexch::VcomTimeScale(1, tvtest::kShortWaitDivisor),
        lumo::trexch::PortClock::scaled(tvtest::kShortWaitDivisor)),
        tvtest::kShortWaitDivisor);
}
