/*
 * Raises the reply wait of fiscal commands to a minimum, which is the production value divided by
 * a process-wide atomic divisor.
 */
#include "client/ClientTimeouts.h"

#include <algorithm>
#include <atomic>

#include "common/FiscalCommands.h"

namespace morlettlib {

namespace {

std::atomic<unsigned>& fiscalWaitDivisor()
{
    // A local static is ready at first use, even for a caller that runs during static
    // initialisation.
    static std::atomic<unsigned> divisor{1};
    return divisor;
}

} // namespace

std::int32_t replyWaitMs(std::string_view command, std::int32_t timeoutMs)
{
    if (!fiscal_bound::isFiscalCommand(command))
        return timeoutMs;
    const auto least = ClientTimeouts::kFiscalReplyWait.count() / fiscalWaitDivisor().load();
    static_assert(ClientTimeouts::kFiscalReplyWait.count() <= INT32_MAX);
    return std::max(timeoutMs, static_cast<std::int32_t>(least));
}

void divideFiscalReplyWait(unsigned divisor)
{
    // Zero is ignored because replyWaitMs divides by this value.
    if (divisor != 0)
        fiscalWaitDivisor().store(divisor);
}

} // namespace morlettlib
