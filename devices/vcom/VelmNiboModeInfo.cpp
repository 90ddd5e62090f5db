// Status, device information and registration information of the Vcom JSON
// command set: one bare round trip each (GetStatusKKT, GetTableParamKKT)
// whose answer is mapped field by field onto the caller's record.
#include "common/Encoding.h"
#include "common/MarkingCode.h"
#include "devices/vcom/VelmNiboModeSteps.h"

namespace lumo::trexch {

using namespace nibo;

namespace {

// A bare request (RequestID and session) of command `Send`, its answer into
// `answer`; the outcome in rec.
template <class Set, auto Send, auto Recv, class Rec>
int bareRoundTrip(VelmServiceLayer& service, const std::shared_ptr<VcomCore>& core, Rec& rec,
                  AnswerOf<Recv>& answer)
{
    // Send and Recv are template arguments, so the request and answer types follow from the pipe
    // methods themselves and cannot be paired wrongly with them. The request gets no fields here
    // before step() takes it.
    typename Set::Pipes pipes(core);
    RequestOf<Send> request;
    return step(service, pipes, Send, Recv, request, answer, rec);
}

std::string dateText(const PrDateTime_T& value)
{
    return VelmServiceLayer::DateTimeToText(value);
}

// ---- GetStatusKKT -------------------------------------------------------------

template <class Answ>
void takeStatus(const Answ& a, NiboStatusRecord& rec)
{
    // Most fields are copied only when present, so a value the register left out keeps what the
    // caller's record already held.
    if (a.has_kktdate())
        rec.dateTime = dateText(a.kktdate());
    // The exception to that rule: a register that does not report paper is taken to have it,
    // whatever the record said before.
    rec.paperPresence = a.has_paperpresence() ? a.paperpresence() : true;
    // State 1 gives shiftIsOpen false and is24Expired false, state 2 gives true and false, and
    // state 3 gives true and true.
    if (a.has_shiftstate()) {
        // 1 closed, 2 open, 3 open for more than 24 hours.
        rec.shiftIsOpen = a.shiftstate() != 1;
        rec.is24Expired = a.shiftstate() == 3;
    }
    if (a.has_shiftnumber())
        rec.shiftNum = a.shiftnumber();
    if (a.has_checklastnum())
        rec.checkNum = a.checklastnum();
    if (a.has_shiftopendate())
        rec.shiftLastOpen = dateText(a.shiftopendate());
    if (a.has_backlogdocumentscounter())
        rec.unsignedDocsQty = a.backlogdocumentscounter();
    // The test reads the record, not the answer: without a counter in the answer, the quantity
    // already in the record decides. At zero the first number and date are cleared, so a reused
    // record does not show a document from an earlier backlog.
    if (rec.unsignedDocsQty != 0) {
        if (a.has_backlogdocumentfirstnumber())
            rec.unsignedDocsFirstNum = a.backlogdocumentfirstnumber();
        if (a.has_backlogdocumentfirstdatetime())
            rec.unsignedDocsFirstDateTime = dateText(a.backlogdocumentfirstdatetime());
    } else {
        rec.unsignedDocsFirstNum = 0;
        rec.unsignedDocsFirstDateTime.clear();
    }
    // Any nonzero status is folded to 1, so the caller learns only zero or not zero.
    if (a.has_fnstatus())
        rec.fnStatus = a.fnstatus() != 0 ? 1 : 0;
    if (a.has_fnserialnumber())
        rec.fnNum = a.fnserialnumber();
    if (a.has_lastdocnum())
        rec.lastDocNum = a.lastdocnum();
    if (a.has_lastdocdate())
        rec.lastDocDateTime = dateText(a.lastdocdate());
    if (a.has_cashbalance())
        rec.cash = static_cast<std::int64_t>(a.cashbalance());
    if (a.has_checkisopen())
        rec.checkIsOpen = a.checkisopen();
    // The positions of the open receipt, which "checkInfo" answers too.
    if (a.has_checkgoodsqty())
        rec.checkGoodsQty = a.checkgoodsqty();
}

// ---- GetTableParamKKT: registration -------------------------------------------

// A comma-separated list of small numbers; items that are not exactly one
// of "0".."max" are skipped (no trimming).
std::vector<int> smallNumbers(const std::string& text, char max)
{
    // With max '5', "0,2,7" gives {0, 2}: 7 is above the limit. Both "10" and " 1" are skipped
    // because they are two characters long.
    std::vector<int> out;
    std::size_t start = 0;
    // For "0,2" the items start at 0 and 2, then start becomes 4, past the size of 3, and the loop
    // ends. An empty text makes one pass with an empty item and yields an empty list.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(start, end - start);
        if (item.size() == 1 && item[0] >= '0' && item[0] <= max)
            out.push_back(item[0] - '0');
        start = end + 1;
    }
    return out;
}

void takeRegistration(const fr2::PrAnswGetTableParamKKT& a, NiboRegistrationInfoRecord& rec,
                      std::string& organization)
{
    // The name is kept here in the register's CP1251, while rec.name below receives the UTF-8
    // form. It is assigned without a presence test, so an answer without a name empties it.
    organization = a.organizationname();
    // The limits differ by list: agent signs run from 0 to 6, tax systems below from 0 to 5. A
    // list that is present replaces the record's former one.
    if (a.has_signofagent())
        rec.agent = smallNumbers(a.signofagent(), '6');
    if (a.has_kktnumber())
        rec.regNum = a.kktnumber();
    // The serial numbers and the fiscal flag are taken without a presence test; a missing one
    // becomes the protobuf default, an empty text or false.
    rec.kktSerialNumber = a.kktserialnumber();
    rec.isRegistered = a.fiscal();
    if (a.has_ffdversionfn())
        rec.ffdFnVer = a.ffdversionfn();
    if (a.has_ffdversionkkt())
        rec.ffdKktVer = a.ffdversionkkt();
    rec.fnNum = a.fnserialnumber();
    if (a.has_documentnumber())
        rec.lastDocNum = a.documentnumber();
    if (a.has_datetime())
        rec.dateTime = dateText(a.datetime());
    if (a.has_organizationname())
        rec.name = cp1251ToUtf8(a.organizationname());
    if (a.has_organizationinn())
        rec.inn = a.organizationinn();
    if (a.has_addresssettle())
        rec.address = cp1251ToUtf8(a.addresssettle());
    if (a.has_placesettle())
        rec.location = cp1251ToUtf8(a.placesettle());
    if (a.has_taxvariant())
        rec.taxSystem = smallNumbers(a.taxvariant(), '5');
}

// The mode flags and texts that fr2's answer and fr3's registration block
// share by name.
template <class Src>
void takeModes(const Src& a, NiboRegistrationInfoRecord& rec)
{
    // As in takeStatus, a missing flag leaves the record's value alone, so "absent" is not turned
    // into "false".
    if (a.has_offlinemode()) rec.offline = a.offlinemode();
    if (a.has_dataencryption()) rec.encryptData = a.dataencryption();
    if (a.has_servicesign()) rec.forService = a.servicesign();
    if (a.has_saleexcisablegoods()) rec.forExcisableGoods = a.saleexcisablegoods();
    if (a.has_signofgambling()) rec.forGambling = a.signofgambling();
    if (a.has_signoflottery()) rec.forLottery = a.signoflottery();
    if (a.has_bsosing()) rec.ASBSO = a.bsosing();
    if (a.has_calconlinesign()) rec.forInternet = a.calconlinesign();
    if (a.has_printerautomatic()) rec.forAutomat = a.printerautomatic();
    if (a.has_automaticmode()) rec.automat = a.automaticmode();
    if (a.has_automaticnumber()) rec.automatNum = a.automaticnumber();
}

template <class Src>
void takeOfdOwner(const Src& a, NiboRegistrationInfoRecord& rec)
{
    if (a.has_ofdorganizationname()) rec.ofdName = cp1251ToUtf8(a.ofdorganizationname());
    if (a.has_ofdinn()) rec.ofdInn = a.ofdinn();
    if (a.has_fnswebsite()) rec.siteFNS = cp1251ToUtf8(a.fnswebsite());
    if (a.has_senderemail()) rec.senderEmail = cp1251ToUtf8(a.senderemail());
}

// Kept apart from takeOfdOwner because fr3 carries the address in the answer itself but the owner
// inside its registration block; fr2 has both at the top level.
template <class Src>
void takeOfdAddress(const Src& a, NiboRegistrationInfoRecord& rec)
{
    if (a.has_ofdurl()) rec.ofdUrl = cp1251ToUtf8(a.ofdurl());
    if (a.has_ofdport()) rec.ofdPort = static_cast<std::uint16_t>(a.ofdport());
}

// GetRegistrationInfo calls one name for both protocols, and the answer's type picks the overload.
// On fr2 every part is read from the same flat message.
void takeRegistrationInfo(const fr2::PrAnswGetTableParamKKT& a, NiboRegistrationInfoRecord& rec,
                          std::string& organization)
{
    takeRegistration(a, rec, organization);
    takeModes(a, rec);
    takeOfdOwner(a, rec);
    takeOfdAddress(a, rec);
}

void takeRegistrationInfo(const fr3::PrAnswGetTableParamKKT& a, NiboRegistrationInfoRecord& rec,
                          std::string& organization)
{
    rec.kktSerialNumber = a.kktserialnumber();
    // fr3 versions pass through ffdVersionText to become text, whereas the fr2 overload copies its
    // versions as they come.
    if (a.has_ffdversionfn()) rec.ffdFnVer = ffdVersionText(a.ffdversionfn());
    if (a.has_ffdversionkkt()) rec.ffdKktVer = ffdVersionText(a.ffdversionkkt());
    rec.fnNum = a.fnserialnumber();
    takeOfdAddress(a, rec);
    // Without a registration block only the device fields and the OFD address are filled; the
    // organization name from an earlier answer stays.
    if (!a.has_regparams())
        return;
    const auto& r = a.regparams();
    organization = r.organizationname();
    rec.name = cp1251ToUtf8(r.organizationname());
    rec.regNum = r.kktnumber();
    // Registration is derived here from the registration number: an empty number means not
    // registered. fr2 reads a flag of its own instead.
    rec.isRegistered = !rec.regNum.empty();
    rec.lastDocNum = r.documentnumber();
    rec.dateTime = dateText(r.datetime());
    rec.inn = r.organizationinn();
    rec.ffdTotalVer = ffdVersionText(r.ffdversiontotal());
    // fr3 sends the tax systems as a repeated numeric field, so they are copied without parsing,
    // and the former list is replaced.
    rec.taxSystem.assign(r.taxvariant().begin(), r.taxvariant().end());
    takeModes(r, rec);
    // These signs are read on fr3 only; the fr2 overload leaves them as the caller set them.
    if (r.has_ismarking()) rec.forMarkedGoods = r.ismarking();
    if (r.has_ispawnshop()) rec.forLombard = r.ispawnshop();
    if (r.has_isassurance()) rec.forInsurance = r.isassurance();
    if (r.has_isvendingmachine()) rec.forVendingAutomat = r.isvendingmachine();
    if (r.has_iscateringservices()) rec.forCatering = r.iscateringservices();
    if (r.has_iswholesaletrade()) rec.forWholesaleTrade = r.iswholesaletrade();
    if (r.has_addresssettle()) rec.address = cp1251ToUtf8(r.addresssettle());
    if (r.has_placesettle()) rec.location = cp1251ToUtf8(r.placesettle());
    takeOfdOwner(r, rec);
}

// ---- GetTableParamKKT: device information -------------------------------------

template <class Answ>
void takeCommonFields(const Answ& a, NiboCommonInfo& info)
{
    // No presence tests in this function: a field missing from the answer overwrites the record
    // with its default.
    info.model = cp1251ToUtf8(a.model());
    info.programDate = dateText(a.firmwaredate());
    info.programVer = a.firmwareversion();
    info.fnNum = a.fnserialnumber();
    info.dateTime = dateText(a.kktdate());
    // crc, dpl and mac are not taken from the answer; they are blanked so that a reused record
    // carries no old values.
    info.crc.clear();
    info.dpl = 0;
    info.maxGoodsSum = static_cast<std::int64_t>(a.maxgoodssum());
    info.maxCheckSum = static_cast<std::int64_t>(a.maxchecksum());
    info.maxGoodsQty = static_cast<std::uint32_t>(a.maxgoodsqty());
    info.mac.clear();
    info.kktNum = a.kktserialnumber();
}

} // namespace

namespace nibo {

// Both overloads sit outside the unnamed namespace, so code in other source files can link to
// them. The caller decides where the organization name is kept.
void takeCommonInfo(VelmServiceLayer& service, const fr2::PrAnswGetTableParamKKT& a, NiboCommonInfo& info,
                    std::string& organization)
{
    organization = a.organizationname();
    takeCommonFields(a, info);
    // fr2 registers print 32 characters a line; their Cpl is not a number.
    info.cpl.push_back(32);
    info.ffdKktVer = a.ffdversionkkt();
    info.ffdFnVer = a.ffdversionfn();
    info.ffdTotalVer = a.ffdversiontotal();
    // The protocol version comes from the service layer, not from this answer.
    info.verProto = service.GetVerProto();
}

void takeCommonInfo(VelmServiceLayer& service, const fr3::PrAnswGetTableParamKKT& a, NiboCommonInfo& info,
                    std::string& organization)
{
    takeCommonFields(a, info);
    // fr3 lists its line widths as numbers; they are added in the register's order, each narrowed
    // to 16 bits.
    for (const std::uint32_t cpl : a.cpl())
        info.cpl.push_back(static_cast<std::uint16_t>(cpl));
    info.ffdKktVer = ffdVersionText(a.ffdversionkkt());
    info.ffdFnVer = ffdVersionText(a.ffdversionfn());
    // The total version and the organization name exist only in the registration block; without it
    // both keep their former values.
    if (a.has_regparams())
        info.ffdTotalVer = ffdVersionText(a.regparams().ffdversiontotal());
    info.verProto = service.GetVerProto();
    if (a.has_regparams())
        organization = a.regparams().organizationname();
}

} // namespace nibo

int VelmNiboMode::GetStatus(NiboStatusRecord& rec)
{
    // onProtocol passes an Fr2Set or Fr3Set object whose type alone matters: S names the pipes
    // and, through them, the message types. The lambda is compiled once for each set, so both
    // answers must offer the getters used by takeStatus.
    return onProtocol(rec, [&](auto set) {
        using S = decltype(set);
        AnswerOf<&S::AnswPipe::RecvGetStatusKKT> answer;
        // On failure the outcome is already in rec, and the status fields are left untouched.
        if (bareRoundTrip<S, &S::ReqPipe::SendGetStatusKKT, &S::AnswPipe::RecvGetStatusKKT>(*service_, core_, rec,
                                                                                             answer) == 0)
            takeStatus(answer, rec);
        return rec.result;
    });
}

int VelmNiboMode::GetCommonInfo(NiboCommonInfo& rec)
{
    return onProtocol(rec, [&](auto set) {
        using S = decltype(set);
        AnswerOf<&S::AnswPipe::RecvGetTableParamKKT> answer;
        if (bareRoundTrip<S, &S::ReqPipe::SendGetTableParamKKT, &S::AnswPipe::RecvGetTableParamKKT>(
                *service_, core_, rec, answer) == 0) {
            takeCommonInfo(*service_, answer, rec, organizationName_);
            // The copy is made only after a successful answer has been mapped, so a failed request
            // keeps the last good device information.
            deviceInfo_ = rec;
        }
        return rec.result;
    });
}

// Sends the same command as GetCommonInfo but maps other fields. It can refresh organizationName_
// and does not touch deviceInfo_.
int VelmNiboMode::GetRegistrationInfo(NiboRegistrationInfoRecord& rec)
{
    return onProtocol(rec, [&](auto set) {
        using S = decltype(set);
        AnswerOf<&S::AnswPipe::RecvGetTableParamKKT> answer;
        if (bareRoundTrip<S, &S::ReqPipe::SendGetTableParamKKT, &S::AnswPipe::RecvGetTableParamKKT>(
                *service_, core_, rec, answer) == 0)
            takeRegistrationInfo(answer, rec, organizationName_);
        return rec.result;
    });
}

} // namespace lumo::trexch
