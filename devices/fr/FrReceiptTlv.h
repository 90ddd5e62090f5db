// The pieces of fiscal TLV lists that the 1C and the JSON command sets build
// alike: the register checks them the same way whichever set sent them, so
// both sets call these and keep only what differs in their own files (their
// records, their checks on the inputs and their operation codes).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "devices/fr/Tlv.h"

namespace lumo::trexch {

class TrExch;
struct FrAnswer;

// Agent signs are sent as bits (1 << sign), up to this sign.
inline constexpr int kMaxAgentSign = 6;
// Agent bits of 1057 and 1222 that pick the agent data sent with them.
inline constexpr std::uint8_t kBankAgentBits = 0x01 | 0x02;    // bank agent and subagent
inline constexpr std::uint8_t kPaymentAgentBits = 0x04 | 0x08; // payment agent and subagent

// An empty text is left out rather than sent as an empty item.
void addIfNotEmpty(TlvList& list, std::uint16_t tag, std::string_view text);
// Each text of the list as an item of its own, empty ones included.
void addEach(TlvList& list, std::uint16_t tag, const std::vector<std::string>& texts);

// Money goes out as an unsigned number: a negative amount is refused (false)
// rather than sent as a huge one; zero is left out.
bool addMoneyIfNotZero(TlvList& list, std::uint16_t tag, std::int64_t kopecks);

// Bit n set for the n-th flag that is true.
std::uint8_t bitsOfFlags(std::initializer_list<bool> flags);

// Reads register parameter n, checking that the answer carries its tag.
int readParamTlv(TrExch& exch, FrAnswer& answer, std::uint16_t n);

// A name as the register prints it: at most 128 bytes of CP1251.
std::string registerName(const std::string& utf8);

// The user attribute (1084 with its name and value), when it has a name.
void addUserAttribute(TlvList& list, const std::string& name, const std::string& value);

// The basis of a correction (1174); 0, or SvcDateTimeParse for a date that
// is no date text of the 32-bit range.
int addCorrectionBasis(TlvList& list, const std::string& name, const std::string& date,
                       const std::string& number);

// The payments of a receipt, in wire order.
struct ReceiptPayments {
    std::int64_t cash = 0;
    std::int64_t ecash = 0;
    std::int64_t prepayment = 0;
    std::int64_t credit = 0;
    std::int64_t consideration = 0;
};
// 0, or FrSvcBadFieldValue for a negative payment.
int addPayments(TlvList& list, const ReceiptPayments& payments);

// Agent data of one position (copies: phones are often picked out of lists
// by the caller and would not outlive the call otherwise).
struct PositionAgent {
    std::string payingPhone;
    std::string payingOperation;
    std::string transferPhone;
    std::string transferName;
    std::string transferAddress;
    std::string transferInn;
    std::string operatorPhone;
    std::string supplierPhone;
    std::string supplierName;
    std::string supplierInn;
};
// 1222 for a sign of 0 or more (a sign above kMaxAgentSign sends no bit),
// then the agent and supplier data that sign calls for.
void addPositionAgent(TlvList& list, int sign, const PositionAgent& agent);

// Agent data of a whole receipt; phones are lists, each phone an item.
struct ReceiptAgent {
    const std::vector<std::string>& payingPhones;
    const std::vector<std::string>& operatorPhones;
    const std::vector<std::string>& transferPhones;
    const std::vector<std::string>& supplierPhones;
    std::string_view transferName;
    std::string_view transferAddress;
    std::string_view transferInn;
    std::string_view payingOperation;
};
// Which agent data a receipt-level sign sent; the command sets pick their
// operation codes by it.
enum class AgentGroup { Other, Bank, Payment };
// 1057 for a sign from 0 to kMaxAgentSign, then the data of its group.
AgentGroup addReceiptAgent(TlvList& list, int sign, const ReceiptAgent& agent);

// What registration and re-registration send; the texts are views of the
// caller's record and must outlive the call.
struct RegistrationData {
    bool reregistration = false;
    int reason = 0; // checked and sent for a re-registration only
    std::string_view ownerName;
    std::string_view address;
    std::string_view ownerInn;
    std::string_view regNumber;
    std::uint8_t taxSystems = 0;
    std::uint8_t workModes = 0;
    std::string_view ofdInn;
    std::string_view cashier;
    std::uint8_t agents = 0;
    std::string_view ofdName;
    std::string_view automatNumber;
    std::string_view serialNumber;
    bool excisable = false;
    bool gambling = false;
    bool lottery = false;
    bool automat = false;
    std::string_view cashierInn;
    std::string_view place;
    std::string_view fnsSite;
    std::string_view senderEmail;
};
// 0, or FrSvcBadReregistrationReason for a re-registration reason outside 1..4.
int addRegistration(TlvList& list, const RegistrationData& data);

} // namespace lumo::trexch
