// A fiscal command keeps to the FR answer bound however the register drags
// its answers after a lost one: a register that keeps sending 0x06
// ("working") before every answer of the reads that settle the outcome would
// otherwise hold each read up to the port's global limit, read after read.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/FiscalBound.h"
#include "devices/fr/Records.h"
#include "tests/frholder/HolderFixture.h"

namespace frholder_test {
namespace {

using namespace std::chrono_literals;
using lumo::trexch::C1CheckPackageRecord;
using lumo::trexch::C1FiscalString;

C1CheckPackageRecord sale()
{
    C1CheckPackageRecord r;
    r.CashierName = "Иванов И.И.";
    r.PaymentType = 1;
    C1FiscalString p;
    p.Name = "Хлеб";
    p.Quantity = 1000;
    p.PriceWithDiscount = 4500;
    p.Tax = "20";
    r.Positions.push_back(p);
    r.Cash = 4500;
    return r;
}

class SettlementBound : public HolderOnEmulator {};

TEST_F(SettlementBound, AWorkingStreamBeforeEveryReadStillEndsWithinTheBound)
{
    openShift(emu);
    tv::fremu::FaultPlan lost(tv::fremu::Fault::Silence, 0x53);
    lost.selector = 4;
    emu.injectFault(lost);
    // From the receipt on, every answer comes after 0x06 after 0x06 for far
    // longer than the port's global read limit (60 s, scaled).
    emu.setObserver([this](const tv::fremu::JournalEntry& e) {
        if (e.operation == 4) {
            tv::fremu::WireShape working;
            working.leadingAcks = 2000;
            working.ackInterval = 5ms;
            emu.setWireShape(working);
        }
    });
    C1CheckPackageRecord r = sale();
    const auto start = std::chrono::steady_clock::now();
    const int result = h().c1_ProcessCheck(r);
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_NE(result, 0);
    EXPECT_NE(r.description.find("Результат операции неизвестен"), std::string::npos)
        << r.description;
    // Without the cap three reads of the drive's number alone would take
    // three global limits: 9 s on this clock.
    EXPECT_LT(took, fiscal_bound::kFrAnswerBound / kScale);
    emu.setObserver({});
    emu.clearFaults();
}

} // namespace
} // namespace frholder_test
