// VelmNiboMode: construction, receipt state and the marking-check key.
#include "devices/vcom/VelmNiboMode.h"

#include "devices/vcom/VcomRoundTrip.h"
#include "devices/vcom/VelmServiceLayer.h"

#include <boost/uuid/detail/sha1.hpp>

#include <cstdio>

namespace lumo::trexch {

// AcceptMarkingCode files a check under this key, so a lookup finds it only when it passes the
// same five values in the same units.
std::string markingCheckKey(const std::string& code, std::uint64_t count, std::uint64_t numerator,
                            std::uint64_t denominator, unsigned plannedStatus)
{
    // Quantity 10000, no fraction (0 and 0) and planned status 1 append "10000001" to the code.
    const std::string text = code + std::to_string(count) + std::to_string(numerator) +
                             std::to_string(denominator) + std::to_string(plannedStatus);
    boost::uuids::detail::sha1 sha;
    sha.process_bytes(text.data(), text.size());
    boost::uuids::detail::sha1::digest_type digest;
    sha.get_digest(digest);
    std::string hex;
    char word[9];
    for (unsigned part : digest) {
        // Zero padding keeps the width fixed: a part of 0x1f becomes "0000001f". `word` holds
        // those eight digits and the terminator.
        std::snprintf(word, sizeof word, "%08x", part);
        hex += word;
    }
    return hex;
}

std::shared_ptr<VelmNiboMode> VelmNiboMode::create(std::shared_ptr<VcomCore> core,
                                                   std::shared_ptr<VelmServiceLayer> service)
{
    return std::make_shared<VelmNiboMode>(std::move(core), std::move(service));
}

VelmNiboMode::VelmNiboMode(std::shared_ptr<VcomCore> core, std::shared_ptr<VelmServiceLayer> service)
    : core_(std::move(core)), service_(std::move(service))
{
}

VelmNiboMode::~VelmNiboMode()
{
    // Released in the reverse order of their use: the check request and the
    // tables first, the link last.
    lastCheckRequest_.reset();
    // The members go after this body in reverse order of declaration, so service_ is let go before
    // core_.
    markingChecks_.clear();
}

// Returning the code lets a command refuse or finish in one statement, without an exchange with
// the register.
int VelmNiboMode::codeResult(NiboResult& rec, int code) const
{
    rec.result = code;
    rec.description = service_->GetErrorText(code);
    return code;
}

std::uint32_t VelmNiboMode::verProto() const
{
    return service_->GetVerProto();
}

bool VelmNiboMode::isFr3() const
{
    return vcomProtocolOf(verProto()) == VcomProtocol::Fr3;
}

void VelmNiboMode::ResetReceipt()
{
    // Only the parameters and print flag are replaced; receiptTotal_, ticket_ and the held close
    // outcomes stay.
    receipt_ = NiboReceipt{};
}

const MarkingCodeCheck* VelmNiboMode::findMarkingCheck(const std::string& key) const
{
    // The pointer refers into the table and dangles once the table is cleared, which the challenge
    // and DK exchanges do.
    const auto it = markingChecks_.find(key);
    return it == markingChecks_.end() ? nullptr : &it->second;
}

} // namespace lumo::trexch
