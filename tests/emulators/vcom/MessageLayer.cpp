/*
 * Plays a fiscal register for tests: it decodes request bytes, applies them to a small in-memory
 * state and sends back protobuf answers, with faults on demand. Messages are built and read by
 * field name through reflection, so one body of code serves both schema generations and skips
 * fields a generation lacks. A request transfer enters at the pipe, which first takes any planned
 * link cut and then has the model make the answers; both generations share one model, guarded by
 * one mutex. The relay half works the other way round: the client sends commands or read requests
 * and waits for the outcomes its port records from the emulator's callbacks.
 */
#include "tests/emulators/vcom/MessageLayer.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/message.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <variant>

// The generated classes register the schemas' descriptors; the register
// reaches its messages by name through them.
#include "velmkkm/protobuffer/ecr_fr3_mode_trv.pb.h"
#include "velmkkm/protobuffer/ecr_fr_mode_trv.pb.h"

namespace vcomemu {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// The register's command table: request messages of each generation (null:
// the generation has no such command) and the answer message.
struct CommandRow {
    // Looked up by rowOf; codes are unique, so the order of the rows does not matter.
    std::uint16_t code;
    // Message names carry no package; newMessage puts the generation's package in front.
    const char* fr2Request;
    const char* fr3Request;
    // One name serves both generations, each finding it in its own package.
    const char* answer;
};

// Code 111 is the one row whose request has a different name in each generation; 118 to 127 exist
// in fr3 only.
constexpr CommandRow kCommands[] = {
    {101, "PrCmdSessionOpen", "PrCmdSessionOpen", "PrAnswSessionOpen"},
    {102, "PrCmdCommonSession", "PrCmdCommonSession", "PrAnswCommon"},
    {103, "PrCmdShiftOpen", "PrCmdShiftOpen", "PrAnswShiftOpen"},
    {104, "PrCmdShiftClose", "PrCmdShiftClose", "PrAnswShiftClose"},
    {105, "PrCmdTicketOpen", "PrCmdTicketOpen", "PrAnswTicketOpen"},
    {106, "PrCmdTicketOper", "PrCmdTicketOper", "PrAnswTicketOper"},
    {107, "PrCmdTicketClose", "PrCmdTicketClose", "PrAnswTicketClose"},
    {108, "PrCmdCommonSession", "PrCmdCommonSession", "PrAnswCommon"},
    {109, "PrCmdCommonSession", "PrCmdCommonSession", "PrAnswGetTableParamKKT"},
    {110, "PrCmdCommonSession", "PrCmdCommonSession", "PrAnswGetStatusKKT"},
    {111, "PrCmdCommonSessionParam", "PrCmdRepCurStatOfSettl", "PrAnswRepCurStatOfSettl"},
    {112, "PrCmdCashInOutcome", "PrCmdCashInOutcome", "PrAnswCashInOutcome"},
    {113, "PrCmdPrintTextString", "PrCmdPrintTextString", "PrAnswCommon"},
    {114, "PrCmdPrintBarcode", "PrCmdPrintBarcode", "PrAnswCommon"},
    {115, "PrCmdCommonSession", "PrCmdCommonSession", "PrAnswGetLineLength"},
    {116, "PrCmdPrintXReport", "PrCmdPrintXReport", "PrAnswCommon"},
    {117, "PrCmdPrintFDCopy", "PrCmdPrintFDCopy", "PrAnswCommon"},
    {118, nullptr, "PrCmdCheckMarkingCode", "PrAnswCheckMarkingCode"},
    {119, nullptr, "PrCmdCommonSession", "PrAnswGetMarkingCodeCheckResult"},
    {120, nullptr, "PrCmdCommonSession", "PrAnswCommon"},
    {121, nullptr, "PrCmdCommonSession", "PrAnswAcceptMarkingCode"},
    {122, nullptr, "PrCmdCommonSession", "PrAnswCommon"},
    {123, nullptr, "PrCmdCommonSession", "PrAnswCommon"},
    {124, nullptr, "PrCmdSetChallenge", "PrAnswSetChallenge"},
    {125, nullptr, "PrCmdCheckChallenge", "PrAnswCheckChallenge"},
    {126, nullptr, "PrCmdSetDkMsg", "PrAnswSetDkMsg"},
    {127, nullptr, "PrCmdGetDkMsg", "PrAnswGetDkMsg"},
};

// Codes that handle() treats individually. A code that is in kCommands but not here, such as 113,
// is still accepted and gets a plain success answer once a session is open.
enum Code : std::uint16_t {
    kSessionOpen = 101, kSessionClose = 102, kShiftOpen = 103, kShiftClose = 104, kTicketOpen = 105,
    kTicketOper = 106, kTicketClose = 107, kTicketReset = 108, kGetTableParam = 109, kGetStatus = 110,
    kCashInOutcome = 112, kGetLineLength = 115, kCheckMarkingCode = 118, kAcceptMarkingCode = 121,
};

// The pointer refers to the static table, so it stays valid for the whole run. Null means a code
// the register does not know in either generation.
const CommandRow* rowOf(std::uint16_t code) {
    for (const auto& r : kCommands)
        if (r.code == code) return &r;
    return nullptr;
}

// The register reaches its messages by name in the generated pool; a file's
// messages are in it only when the program links that file, which naming
// one class of each file ensures (a program that uses no class directly
// would otherwise leave them out and find nothing).
void linkSchemas() {
    // A function-local static is initialised once, even when several threads arrive together, so
    // the call is cheap to repeat before each lookup.
    static const bool linked = [] {
        (void)lumo::trexch::fr2::PrAnswCommon::descriptor();
        (void)lumo::trexch::fr3::PrAnswCommon::descriptor();
        return true;
    }();
    (void)linked;
}

// Gives an empty, mutable message owned by the caller. Null comes back both for a null name (a
// command this generation lacks) and for a name the pool does not hold, and handle() treats the
// two alike.
std::unique_ptr<Message> newMessage(Generation g, const char* name) {
    if (name == nullptr) return nullptr;
    linkSchemas();
    const std::string full = std::string(g == Generation::Fr2 ? "lumo.trexch.fr2." : "lumo.trexch.fr3.") + name;
    const Descriptor* d = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(full);
    if (d == nullptr) return nullptr;
    // The prototype belongs to the factory and is shared; New() makes a separate instance that may
    // be changed and must be deleted, hence the unique_ptr.
    return std::unique_ptr<Message>(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(d)->New());
}

// ---- the wire, read by hand --------------------------------------------------

bool readVarint(const Bytes& b, std::size_t& pos, std::uint64_t& v) {
    // Reads seven bits per byte, lowest group first, while the top bit says more follow. The bytes
    // 96 01 (hex) give 0x16 + (1 << 7) = 22 + 128 = 150.
    v = 0;
    // The shift runs from 0 to 63 in steps of 7, so at most ten bytes are read and the shift stays
    // below the width of the value.
    for (int shift = 0; shift < 64 && pos < b.size(); shift += 7) {
        const std::uint8_t byte = b[pos++];
        v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) return true;
    }
    // The bytes ended inside the number, or ten bytes all had the top bit set. pos has already
    // moved, so callers give up instead of reading on.
    return false;
}

// RequestID is field 1 of every request, or field 1 of its field 1
// (QueryParams); found without knowing the request's type.
std::optional<std::uint32_t> requestIdOnWire(const Bytes& b, int depth = 0) {
    // Works on raw bytes so that a request gets its ID even when its command is unknown or its
    // body does not parse as the expected type. Empty input skips the loop and yields nothing.
    std::size_t pos = 0;
    while (pos < b.size()) {
        std::uint64_t key = 0, v = 0;
        if (!readVarint(b, pos, key)) return std::nullopt;
        // A key holds the field number above three bits of wire type: 0x08 is field 1 as a varint
        // (a direct RequestID), 0x0A is field 1 with a length (a nested message).
        const unsigned field = static_cast<unsigned>(key >> 3), wire = static_cast<unsigned>(key & 7);
        if (wire == 0) {
            if (!readVarint(b, pos, v)) return std::nullopt;
            if (field == 1) return static_cast<std::uint32_t>(v);
        } else if (wire == 2) {
            // The length is compared with what is left, not added to pos, because a huge length
            // could wrap the sum round and pass the test. readVarint never moves pos beyond the
            // end, so the subtraction cannot go below zero.
            if (!readVarint(b, pos, v) || v > b.size() - pos) return std::nullopt;
            // Descends one level only. The first nested field 1 settles the result: if it holds no
            // ID, the rest of the outer message is not searched.
            if (field == 1 && depth == 0)
                return requestIdOnWire(Bytes(b.begin() + static_cast<std::ptrdiff_t>(pos),
                                             b.begin() + static_cast<std::ptrdiff_t>(pos + v)),
                                       1);
            pos += v;
        } else if (wire == 1) {
            // A fixed-width field cut short moves pos past the end, which just ends the loop with
            // no ID found.
            pos += 8;
        } else if (wire == 5) {
            pos += 4;
        } else {
            // Groups and undefined wire types have no length to skip by, so the search cannot go
            // on.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// ---- messages by field names -------------------------------------------------

using Value = std::variant<std::uint64_t, std::int64_t, bool, std::string>;

// The field at a dotted path ("TicketOpenResult.CheckNumber"); nested
// messages are made on the way when `create`. Null when the path does not
// exist in this message type (the generations differ).
Message* walk(Message& m, std::string_view path, const FieldDescriptor*& leaf, bool create) {
    // Returns the message that directly owns the last field and puts that field in leaf;
    // reflection needs both. For "TicketOpenResult.CheckNumber" the first round steps into
    // TicketOpenResult and the second returns it with CheckNumber as leaf. leaf is meaningful only
    // when the result is not null.
    Message* cur = &m;
    for (;;) {
        const auto dot = path.find('.');
        const std::string name(path.substr(0, dot));
        const FieldDescriptor* f = cur->GetDescriptor()->FindFieldByName(name);
        // Repeated fields need an index or an append, which a path cannot express; addUInt handles
        // those.
        if (f == nullptr || f->is_repeated()) return nullptr;
        if (dot == std::string_view::npos) {
            leaf = f;
            return cur;
        }
        if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) return nullptr;
        // Readers pass create as false, so looking at an absent nested message gives null and does
        // not add that message to the request.
        if (!create && !cur->GetReflection()->HasField(*cur, f)) return nullptr;
        // The nested message stays owned by its parent, so the returned pointer must not be
        // deleted and lives only as long as the outermost message.
        cur = cur->GetReflection()->MutableMessage(cur, f);
        path = path.substr(dot + 1);
    }
}

// Writes one value, or does nothing when the path is not in this message type; that lets handle()
// set fields of both generations without asking which one it has.
void set(Message& m, std::string_view path, Value v) {
    const FieldDescriptor* f = nullptr;
    Message* owner = walk(m, path, f, true);
    if (owner == nullptr) return;
    const Reflection* r = owner->GetReflection();
    // The value's alternative must fit the field: std::uint64_t for unsigned fields, std::int64_t
    // for signed ones. std::get throws std::bad_variant_access on a mismatch, which is why callers
    // spell out the type, as with std::int64_t{err} for Err.Code.
    switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(owner, f, static_cast<std::uint32_t>(std::get<std::uint64_t>(v))); break;
        case FieldDescriptor::CPPTYPE_UINT64: r->SetUInt64(owner, f, std::get<std::uint64_t>(v)); break;
        case FieldDescriptor::CPPTYPE_INT32: r->SetInt32(owner, f, static_cast<std::int32_t>(std::get<std::int64_t>(v))); break;
        case FieldDescriptor::CPPTYPE_INT64: r->SetInt64(owner, f, std::get<std::int64_t>(v)); break;
        case FieldDescriptor::CPPTYPE_BOOL: r->SetBool(owner, f, std::get<bool>(v)); break;
        // Protobuf reports both string and bytes fields as CPPTYPE_STRING, so this case serves
        // texts and binary values alike.
        case FieldDescriptor::CPPTYPE_STRING: r->SetString(owner, f, std::get<std::string>(v)); break;
        default: break;
    }
}

// Zero is returned for an unknown path, an absent nested message and a field that is not unsigned,
// so a caller cannot tell these from a real zero. The sums in handle() rely on this: an absent
// amount adds nothing.
std::uint64_t getUInt(Message& m, std::string_view path) {
    const FieldDescriptor* f = nullptr;
    Message* owner = walk(m, path, f, false);
    if (owner == nullptr) return 0;
    const Reflection* r = owner->GetReflection();
    switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_UINT32: return r->GetUInt32(*owner, f);
        case FieldDescriptor::CPPTYPE_UINT64: return r->GetUInt64(*owner, f);
        default: return 0;
    }
}

// Unlike getUInt, this keeps absent apart from empty: a field that was sent with no bytes gives an
// empty string, one that was not sent gives nothing.
std::optional<std::string> getBytes(Message& m, std::string_view path) {
    const FieldDescriptor* f = nullptr;
    Message* owner = walk(m, path, f, false);
    if (owner == nullptr || f->cpp_type() != FieldDescriptor::CPPTYPE_STRING) return std::nullopt;
    if (!owner->GetReflection()->HasField(*owner, f)) return std::nullopt;
    return owner->GetReflection()->GetString(*owner, f);
}

// Every required field gets a value (zero, false, empty; nested messages,
// required or present, filled the same way), so that any answer parses.
void fillRequired(Message& m) {
    // Safe to run more than once on the same message, since it only adds what is missing. handle()
    // runs it on the fresh answer and again after the results are set.
    const Descriptor* d = m.GetDescriptor();
    const Reflection* r = m.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
        const FieldDescriptor* f = d->field(i);
        if (f->is_repeated()) continue;
        // Optional nested messages are entered when present, because set() may have created one
        // with only some of its required fields. Absent optional ones are left absent.
        if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && (f->is_required() || r->HasField(m, f))) {
            fillRequired(*r->MutableMessage(&m, f));
            continue;
        }
        // A value that is already set stays, so the second pass does not wipe results.
        if (!f->is_required() || r->HasField(m, f)) continue;
        switch (f->cpp_type()) {
            case FieldDescriptor::CPPTYPE_INT32: r->SetInt32(&m, f, 0); break;
            case FieldDescriptor::CPPTYPE_INT64: r->SetInt64(&m, f, 0); break;
            case FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(&m, f, 0); break;
            case FieldDescriptor::CPPTYPE_UINT64: r->SetUInt64(&m, f, 0); break;
            case FieldDescriptor::CPPTYPE_BOOL: r->SetBool(&m, f, false); break;
            case FieldDescriptor::CPPTYPE_STRING: r->SetString(&m, f, ""); break;
            case FieldDescriptor::CPPTYPE_MESSAGE: fillRequired(*r->MutableMessage(&m, f)); break;
            default: break;
        }
    }
}

void fillDateTime(Message& m, std::string_view path) {
    // The moment is a constant, not the clock, so equal requests in equal states give equal
    // answers.
    const std::string p(path);
    set(m, p + ".Date.Day", std::uint64_t{17});
    set(m, p + ".Date.Month", std::uint64_t{12});
    set(m, p + ".Date.Year", std::uint64_t{2026});
    set(m, p + ".Time.Hour", std::uint64_t{12});
    set(m, p + ".Time.Min", std::uint64_t{30});
}

// Appends one value to a repeated field of the message itself; a missing field, or one that is
// single or of another type, is skipped as in set().
void addUInt(Message& m, const char* name, std::uint32_t v) {
    const FieldDescriptor* f = m.GetDescriptor()->FindFieldByName(name);
    if (f && f->is_repeated() && f->cpp_type() == FieldDescriptor::CPPTYPE_UINT32) m.GetReflection()->AddUInt32(&m, f, v);
}

// The table of parameters: who the register is and what it takes. fr3 adds
// line widths and the registration record, and gives format versions as
// numbers where fr2 has texts.
void fillTableParam(Message& a, Generation g, const FiscalState& s) {
    set(a, "KKTSerialNumber", s.serialNumber);
    set(a, "Model", s.model);
    set(a, "FirmwareVersion", s.firmwareVersion);
    set(a, "FirmwareDate.Date.Day", std::uint64_t{s.firmwareDay});
    set(a, "FirmwareDate.Date.Month", std::uint64_t{s.firmwareMonth});
    set(a, "FirmwareDate.Date.Year", std::uint64_t{s.firmwareYear});
    set(a, "FirmwareDate.Time.Hour", std::uint64_t{12});
    set(a, "FirmwareDate.Time.Min", std::uint64_t{0});
    // The register's current time, the same fixed moment that status answers carry.
    fillDateTime(a, "KKTDate");
    set(a, "FNSerialNumber", s.fnSerialNumber);
    set(a, "MaxGoodsSum", std::uint64_t{99999999});
    set(a, "MaxCheckSum", std::uint64_t{999999999});
    set(a, "MaxGoodsQty", std::uint64_t{99999});
    // fr2 has the organization's name at the top level and needs nothing more; fr3 gets it inside
    // RegParams below.
    if (g == Generation::Fr2) {
        set(a, "OrganizationName", s.organizationName);
        return;
    }
    // Each call appends, so the list becomes 48, 64. The first is also the width that
    // kGetLineLength answers.
    addUInt(a, "Cpl", 48);
    addUInt(a, "Cpl", 64);
    // Fiscal data format 1.2 (code 4) on both sides.
    set(a, "FFDVersionFN", std::uint64_t{4});
    set(a, "FFDVersionKKT", std::uint64_t{4});
    set(a, "RegParams.FFDVersionTotal", std::uint64_t{4});
    set(a, "RegParams.KKTNumber", std::string("0000000001012345"));
    set(a, "RegParams.OrganizationName", s.organizationName);
}

// The fiscal drive's own check of a marking code: the code up to its first
// group separator, a GS1 code of a product (its GTIN after "01") and the
// verdict "checked, valid".
void fillLocalCheck(Message& answer, Message& req) {
    // A request without MarkFull is treated as an empty code, which still gives a complete check
    // result.
    const std::string full = getBytes(req, "MarkFull").value_or("");
    // Without a separator find() gives npos and the whole text is kept. For
    // "0104601234567893215abc", a separator and "93xyz", the code is the part before the separator
    // and ProdCode is the 14 characters after "01": "04601234567893". A code of just "01" gives an
    // empty ProdCode, as substr may start at the very end.
    const std::string code = full.substr(0, full.find('\x1d'));
    set(answer, "CheckLocal.MarkCode", code);
    set(answer, "CheckLocal.MarkCodeType", std::uint64_t{4});
    set(answer, "CheckLocal.ProdCodeType", std::uint64_t{5});
    set(answer, "CheckLocal.ProdCode", code.rfind("01", 0) == 0 ? code.substr(2, 14) : code);
    set(answer, "CheckLocal.FNCheckRes", std::uint64_t{3});
}

// Required fields must be set before this call, which is why handle() runs fillRequired first. A
// message with no content gives an empty vector.
Bytes serialize(const Message& m) {
    Bytes out(m.ByteSizeLong());
    if (!out.empty()) m.SerializeToArray(out.data(), static_cast<int>(out.size()));
    return out;
}

// The SessionID a request carries, at either of its two places.
std::optional<std::string> sessionOf(Message& req) {
    // The top level wins: a SessionID present there, even an empty one, ends the search.
    if (auto s = getBytes(req, "SessionID")) return s;
    return getBytes(req, "QueryParams.SessionID");
}

}  // namespace

// The first byte, 0x00, reads as a key with field number 0, which protobuf parsers reject, so the
// decoding fails at once.
Bytes undecodableAnswer() { return Bytes{0x00, 0x01, 0x02}; }

// ---- the register's fiscal behaviour -----------------------------------------

FiscalState FiscalModel::state() const {
    // Returns a copy made under the lock, so a test can examine it while the loop thread goes on
    // handling requests.
    std::lock_guard lock(mutex_);
    return state_;
}

// Replaces the whole state, session and counters included, so a test can start in the middle of a
// shift. To change one field, take state() first and pass it back altered. Recorded requests,
// documents and planned faults are not touched.
void FiscalModel::setState(FiscalState s) {
    std::lock_guard lock(mutex_);
    state_ = std::move(s);
}

std::vector<FiscalRequest> FiscalModel::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Stays armed until an answer is really sent; a request that is met with silence does not use it
// up.
void FiscalModel::strayAnswerFirst(std::uint32_t otherRequestId) {
    std::lock_guard lock(mutex_);
    stray_ = otherRequestId;
}

void FiscalModel::garbageAnswerFirst() {
    std::lock_guard lock(mutex_);
    garbageFirst_ = true;
}

void FiscalModel::garbageAnswerOnly() {
    std::lock_guard lock(mutex_);
    garbageOnly_ = true;
}

void FiscalModel::silentNext() {
    std::lock_guard lock(mutex_);
    silent_ = true;
}

// Holds one command at a time: a second call before the first has struck replaces it.
void FiscalModel::silentOn(std::uint16_t cmd) {
    std::lock_guard lock(mutex_);
    silentCmd_ = cmd;
}

// With times 2 and skip 1 the first request of cmd is answered, the second and third are not, and
// the fourth is answered again. A new call overwrites the running counts.
void FiscalModel::silentOnTimes(std::uint16_t cmd, unsigned times, unsigned skip) {
    std::lock_guard lock(mutex_);
    silentTimesCmd_ = cmd;
    silentTimes_ = times;
    silentSkip_ = skip;
}

// Counts only status requests that get as far as building their result; those refused for lack of
// a session do not count.
void FiscalModel::statusWithoutLastDocNum(unsigned times, unsigned skip) {
    std::lock_guard lock(mutex_);
    noLastDocNum_ = times;
    noLastDocNumSkip_ = skip;
}

// A lasting switch, unlike the one-shot faults.
void FiscalModel::localMarkingCheck(bool on) {
    std::lock_guard lock(mutex_);
    localMarkingCheck_ = on;
}

std::vector<FiscalDocument> FiscalModel::documents() const {
    std::lock_guard lock(mutex_);
    return documents_;
}

void FiscalModel::cutLinkOn(std::uint16_t cmd, LinkCut when) {
    std::lock_guard lock(mutex_);
    cut_ = std::make_pair(cmd, when);
}

// Hands the planned cut over once and disarms it. A request of another command leaves the plan in
// place.
std::optional<LinkCut> FiscalModel::takeCut(std::uint16_t cmd) {
    std::lock_guard lock(mutex_);
    if (!cut_ || cut_->first != cmd) return std::nullopt;
    const LinkCut when = cut_->second;
    cut_.reset();
    return when;
}

// Runs in fixed stages: record the request, build the answer with its required fields, apply the
// command to the state, then decide from the planned faults what goes out. The mutex is held
// throughout and is not recursive, so nothing in here may call the model's own public methods.
std::vector<Bytes> FiscalModel::handle(Generation g, std::uint16_t cmd, const Bytes& payload) {
    std::lock_guard lock(mutex_);
    FiscalRequest rec{g, cmd, requestIdOnWire(payload), false, payload};

    const CommandRow* row = rowOf(cmd);
    // Null covers an unknown code and a command this generation lacks; both end as
    // kUnknownCommand.
    std::unique_ptr<Message> req = row ? newMessage(g, g == Generation::Fr2 ? row->fr2Request : row->fr3Request) : nullptr;
    // With no row to name the answer, the common one carries the error.
    std::unique_ptr<Message> answer = newMessage(g, req ? row->answer : "PrAnswCommon");
    // ParseFromArray takes an int length, hence the bound before the cast. It also fails when a
    // required field is missing, so parsed means complete as well as well-formed.
    rec.parsed = req && payload.size() <= INT_MAX && req->ParseFromArray(payload.data(), static_cast<int>(payload.size()));
    // Recorded before any check, so requests that are refused or left unanswered still show up in
    // requests().
    requests_.push_back(rec);
    if (!answer) {
        // Without its schema the register has nothing to answer with.
        std::fprintf(stderr, "vcom emulator: no answer message for command %u\n", static_cast<unsigned>(cmd));
        return {};
    }

    // Done before the command runs so that refusals, which set little else, also carry all they
    // need. Later set() calls overwrite these defaults.
    fillRequired(*answer);
    set(*answer, "RequestID", std::uint64_t{rec.requestId.value_or(0)});
    int err = fiscalerr::kOk;
    // Only notes the code; the answer keeps the command's own message type and gets the code in
    // Err at the end.
    const auto fail = [&](int code) { err = code; };
    // A reference, so changes take effect at once and remain even when the answer is then
    // withheld. A driver that repeats a silenced ticket open therefore gets kTicketState.
    FiscalState& s = state_;

    if (!req) {
        fail(fiscalerr::kUnknownCommand);
    } else if (!rec.parsed) {
        fail(fiscalerr::kBadRequest);
    } else if (cmd == kSessionOpen) {
        // An absent password counts as empty. This branch stands before the session check because
        // no session can exist yet.
        if (getBytes(*req, "UserPasswd").value_or("") != s.password) {
            fail(fiscalerr::kBadPassword);
        } else {
            ++s.sessionsOpened;
            // The counter makes each ID new: the first is "sess-1-7f3a". Opening again replaces
            // the ID, and requests with the former one then get kNoSession.
            const std::string id = "sess-" + std::to_string(s.sessionsOpened) + "-7f3a";
            s.sessionId.assign(id.begin(), id.end());
            set(*answer, "SessionID", id);
        }
    } else if (s.sessionId.empty() || sessionOf(*req) != std::string(s.sessionId.begin(), s.sessionId.end())) {
        // The test for an empty stored ID matters: without it, a request carrying an empty
        // SessionID would match the state in which no session is open.
        fail(fiscalerr::kNoSession);
    } else {
        switch (cmd) {
            // Only the session ends; an open shift or ticket stays open for the next one.
            case kSessionClose: s.sessionId.clear(); break;
            case kShiftOpen:
                if (s.shiftOpen) { fail(fiscalerr::kShiftState); break; }
                s.shiftOpen = true;
                // Raised on opening only, so the shift's closing document bears the same number.
                ++s.shiftNumber;
                ++s.documentNumber;
                documents_.push_back({cmd, s.documentNumber, s.shiftNumber, 0, 0});
                // ShiftState: 1 closed, 2 open. fr2 carries the results at
                // the top, fr3 in ShiftOpenResult; set() skips what a
                // generation lacks.
                set(*answer, "ShiftState", std::uint64_t{2});
                for (const char* prefix : {"", "ShiftOpenResult."}) {
                    const std::string p = prefix;
                    set(*answer, p + "ShiftNumber", std::uint64_t{s.shiftNumber});
                    set(*answer, p + "ShiftDocNum", std::uint64_t{s.documentNumber});
                    set(*answer, p + "FiscalSign", std::uint64_t{0x5A5A0000u + s.documentNumber});
                    fillDateTime(*answer, p + "ShiftDateTime");
                }
                set(*answer, "ShiftOpenResult.FFDNum", std::uint64_t{4});
                break;
            case kShiftClose:
                // An open ticket blocks closing the shift, so no receipt can outlive its shift.
                if (!s.shiftOpen || s.ticketOpen) { fail(fiscalerr::kShiftState); break; }
                s.shiftOpen = false;
                ++s.documentNumber;
                documents_.push_back({cmd, s.documentNumber, s.shiftNumber, 0, 0});
                set(*answer, "ShiftState", std::uint64_t{1});
                for (const char* prefix : {"", "ShiftCloseResult."}) {
                    const std::string p = prefix;
                    set(*answer, p + "ShiftNumber", std::uint64_t{s.shiftNumber});
                    set(*answer, p + "ShiftDocNum", std::uint64_t{s.documentNumber});
                    set(*answer, p + "FiscalSign", std::uint64_t{0x5A5A0000u + s.documentNumber});
                }
                fillDateTime(*answer, "ShiftCloseResult.ShiftDateTime");
                break;
            case kTicketOpen:
                // A ticket needs an open shift and only one can be open at a time; nothing has
                // changed yet when this refuses.
                if (!s.shiftOpen || s.ticketOpen) { fail(fiscalerr::kTicketState); break; }
                s.ticketOpen = true;
                // The number is taken at opening, so a ticket that is later reset has used it up
                // and the next one gets the following number.
                ++s.checkNumber;
                s.checkSum = 0;
                s.goodsNum = 0;
                set(*answer, "CheckNumber", std::uint64_t{s.checkNumber});
                set(*answer, "ShiftNumber", std::uint64_t{s.shiftNumber});
                set(*answer, "TicketOpenResult.CheckNumber", std::uint64_t{s.checkNumber});
                set(*answer, "TicketOpenResult.ShiftNumber", std::uint64_t{s.shiftNumber});
                break;
            case kTicketOper: {
                if (!s.ticketOpen) { fail(fiscalerr::kTicketState); break; }
                std::uint64_t sum = getUInt(*req, "SumWithDiscount");
                // A missing or zero SumWithDiscount is worked out from price and quantity, the
                // quantity being in thousandths: 12550 * 2000 / 1000 = 25100. Multiplying first
                // keeps fractional quantities, and the division drops the remainder: 333 * 1500 /
                // 1000 = 499.
                if (sum == 0) sum = getUInt(*req, "Price") * getUInt(*req, "Count") / 1000;
                s.checkSum += sum;
                // Counts operations, not the quantity of goods in them.
                ++s.goodsNum;
                set(*answer, "CheckNumber", std::uint64_t{s.checkNumber});
                set(*answer, "SessionNumber", std::uint64_t{s.shiftNumber});
                set(*answer, "CheckSum", s.checkSum);
                set(*answer, "GoodsNum", s.goodsNum);
                set(*answer, "GoodsSum", sum);
                break;
            }
            case kTicketClose: {
                if (!s.ticketOpen) { fail(fiscalerr::kTicketState); break; }
                // Adds up the kinds of payment; those left out of the request count as zero.
                const std::uint64_t paid = getUInt(*req, "Payments.Cash") + getUInt(*req, "Payments.ElectronicPayment") +
                                           getUInt(*req, "Payments.AdvancePayment") + getUInt(*req, "Payments.Credit") +
                                           getUInt(*req, "Payments.CashProvision");
                // Too small a payment leaves the ticket open and its sum intact, so the close can
                // be sent again with the right amount.
                if (paid < s.checkSum) { fail(fiscalerr::kPayment); break; }
                s.ticketOpen = false;
                ++s.documentNumber;
                s.cashBalance += s.checkSum;
                documents_.push_back({cmd, s.documentNumber, s.shiftNumber, s.checkNumber, s.checkSum});
                // Derived from the document number, so it differs between documents yet can be
                // foretold: document 3 gets 0x5A5A0003.
                const std::uint64_t sign = 0x5A5A0000u + s.documentNumber;
                for (const char* prefix : {"", "TicketCloseResult."}) {
                    const std::string p = prefix;
                    set(*answer, p + "CheckNumber", std::uint64_t{s.checkNumber});
                    set(*answer, p + "ShiftNumber", std::uint64_t{s.shiftNumber});
                    set(*answer, p + "FiscalDocNum", std::uint64_t{s.documentNumber});
                    set(*answer, p + "FiscalSign", sign);
                    fillDateTime(*answer, p + "FDocDataTime");
                }
                set(*answer, "TicketCloseResult.FFDNum", std::uint64_t{4});
                // Change is given only on overpayment, so the subtraction cannot wrap: 30000 paid
                // for 25100 gives 4900.
                if (paid > s.checkSum) set(*answer, "TicketCloseResult.ChangeSum", paid - s.checkSum);
                break;
            }
            // Succeeds with no ticket open too. No document is made, and the sums are cleared by
            // the next opening.
            case kTicketReset: s.ticketOpen = false; break;
            case kGetStatus:
                set(*answer, "CheckIsOpen", s.ticketOpen);
                set(*answer, "ShiftState", std::uint64_t{s.shiftOpen ? 2u : 1u});
                set(*answer, "ShiftNumber", std::uint64_t{s.shiftNumber});
                set(*answer, "CheckGoodsQty", std::uint64_t{s.ticketOpen ? s.goodsNum : 0});
                // With times 2 and skip 1, the first status carries LastDocNum and lowers the skip
                // to 0, the next two leave it out, and the fourth carries it again.
                if (noLastDocNum_ > 0 && noLastDocNumSkip_ == 0)
                    --noLastDocNum_;
                else
                    set(*answer, "LastDocNum", std::uint64_t{s.documentNumber});
                // The skip is lowered after the choice above; lowering it earlier would make the
                // last answer to be skipped lose its LastDocNum.
                if (noLastDocNum_ > 0 && noLastDocNumSkip_ > 0)
                    --noLastDocNumSkip_;
                set(*answer, "CheckLastNum", std::uint64_t{s.checkNumber});
                fillDateTime(*answer, "KKTDate");
                fillDateTime(*answer, "LastDocDate");
                break;
            case kCashInOutcome: {
                const std::uint64_t amount = getUInt(*req, "Amount");
                // An OperType of 0, or none at all, pays in; any other value pays out. Paying out
                // more than is there is refused, which also keeps the unsigned balance from
                // wrapping: 700 out of 500 gives kPayment and the answer still reports 500.
                if (getUInt(*req, "OperType") == 0)
                    s.cashBalance += amount;
                else if (amount > s.cashBalance)
                    fail(fiscalerr::kPayment);
                else
                    s.cashBalance -= amount;
                set(*answer, "CashBalance", s.cashBalance);
                break;
            }
            case kGetLineLength: set(*answer, "LineLength", std::uint64_t{48}); break;
            case kGetTableParam: fillTableParam(*answer, g, s); break;
            case kCheckMarkingCode:
                set(*answer, "OnlineCheckRun", false);
                if (localMarkingCheck_) fillLocalCheck(*answer, *req);
                break;
            case kAcceptMarkingCode: set(*answer, "MarkCheckRes", std::uint64_t{15}); break;
            // Commands with a row but no case, such as printing, change nothing and answer with
            // kOk.
            default: break;
        }
    }
    set(*answer, "Err.Code", std::int64_t{err});
    fillRequired(*answer);  // nested results made above

    std::vector<Bytes> out;
    // Checked before the other faults. While skips remain, the request falls through and may still
    // meet one of those below.
    if (silentTimes_ > 0 && silentTimesCmd_ == cmd) {
        if (silentSkip_ > 0) {
            --silentSkip_;
        } else {
            --silentTimes_;
            return out;
        }
    }
    // One request satisfies both kinds of silence if both are planned. Returning here leaves stray
    // and garbage plans armed for the next answer.
    if (silent_ || silentCmd_ == cmd) {
        silent_ = false;
        if (silentCmd_ == cmd) silentCmd_.reset();
        return out;
    }
    // The stray is a full copy of the finished answer under another RequestID, so a driver can
    // tell it apart by the ID alone.
    if (stray_) {
        std::unique_ptr<Message> other(answer->New());
        other->CopyFrom(*answer);
        set(*other, "RequestID", std::uint64_t{*stray_});
        out.push_back(serialize(*other));
        stray_.reset();
    }
    // Goes after a stray and before the real answer when several faults are planned together.
    if (garbageFirst_) {
        out.push_back(undecodableAnswer());
        garbageFirst_ = false;
    }
    // Replaces the real answer, though the command has already changed the state.
    if (garbageOnly_) {
        out.push_back(undecodableAnswer());
        garbageOnly_ = false;
        return out;
    }
    out.push_back(serialize(*answer));
    return out;
}

std::optional<std::uint8_t> FiscalPipe::onTransfer(RegisterLink& link, std::uint16_t cmd, const Bytes& payload) {
    // Answers go out on a TYPE of their own, chosen by generation, not on the one the request came
    // in on.
    const std::uint16_t answerPipe = generation_ == Generation::Fr2 ? pipe::kFr2Answ : pipe::kFr3Answ;
    // Taken in a call of its own, so the model's mutex is free again before the link is touched
    // and before handle() locks it. Any other kind of cut still lets the request be carried out
    // below.
    const std::optional<LinkCut> cut = model_->takeCut(cmd);
    if (cut) link.cutLink(*cut);
    // Cut before the register got it: the request is not carried out.
    if (cut == LinkCut::BeforeAcknowledge) return std::nullopt;
    // The link runs these after the ACK_END of the request has been queued.
    for (auto& answer : model_->handle(generation_, cmd, payload)) link.sendTransfer(answerPipe, cmd, std::move(answer));
    return std::nullopt;
}

namespace {
// The answer TYPEs carry only register->host transfers; the host's ACKs of
// them need no handler, but the TYPE must exist for start-up and status.
class AnswerPipe : public PipeHandler {};
}  // namespace

std::shared_ptr<FiscalModel> installFiscalPipes(VcomEmulator& emu) {
    linkSchemas();
    // Shared by both request pipes: a session opened through fr2 is valid in fr3, and document
    // numbers run on across the two. The caller's pointer reaches the same object, so faults can
    // be planned while the emulator runs.
    auto model = std::make_shared<FiscalModel>();
    emu.setHandler(pipe::kFr2Cmd, std::make_shared<FiscalPipe>(Generation::Fr2, model));
    emu.setHandler(pipe::kFr3Cmd, std::make_shared<FiscalPipe>(Generation::Fr3, model));
    emu.setHandler(pipe::kFr2Answ, std::make_shared<AnswerPipe>());
    emu.setHandler(pipe::kFr3Answ, std::make_shared<AnswerPipe>());
    return model;
}

// ---- relays -------------------------------------------------------------------

Bytes encodeEndpoint(const std::string& host, std::array<std::uint8_t, 4> ip, std::uint16_t port,
                     std::optional<std::uint16_t> timeoutMs) {
    // ServerURL[257] (zero-terminated), ipaddr[4] network order, port u16 LE;
    // the long form adds a reserved byte, timeout u16 LE and 6 reserved bytes.
    Bytes rec(timeoutMs ? 272 : 263, 0);
    // At most 256 characters are copied, so the last byte of the 257-byte field keeps the zero it
    // was filled with; a longer host is cut off.
    std::memcpy(rec.data(), host.data(), std::min<std::size_t>(host.size(), 256));
    std::memcpy(rec.data() + 257, ip.data(), 4);
    // Low byte first: port 7777 is 0x1E61 and is stored as 61 1E.
    rec[261] = static_cast<std::uint8_t>(port & 0xFF);
    rec[262] = static_cast<std::uint8_t>(port >> 8);
    // Byte 263 and the bytes from 266 on are reserved and keep their zeros. A time-out of 5000 is
    // 0x1388, stored as 88 13.
    if (timeoutMs) {
        rec[264] = static_cast<std::uint8_t>(*timeoutMs & 0xFF);
        rec[265] = static_cast<std::uint8_t>(*timeoutMs >> 8);
    }
    return rec;
}

// Data from the host becomes an outcome with no status. Outcomes are only ever appended, so an
// index given to waitOutcome keeps its meaning.
std::optional<std::uint8_t> RelayPort::onTransfer(RegisterLink&, std::uint16_t, const Bytes& payload) {
    {
        std::lock_guard lock(mutex_);
        outcomes_.push_back(RelayRead{std::nullopt, payload});
    }
    // The lock is released first, so a woken waiter can take it straight away.
    cv_.notify_all();
    return std::nullopt;
}

// A status goes into the same list as data, so one wait covers either reply to a read request.
void RelayPort::onStatus(RegisterLink&, std::uint8_t result) {
    {
        std::lock_guard lock(mutex_);
        outcomes_.push_back(RelayRead{result, std::nullopt});
    }
    cv_.notify_all();
}

std::size_t RelayPort::count() const {
    std::lock_guard lock(mutex_);
    return outcomes_.size();
}

std::optional<RelayRead> RelayPort::waitOutcome(std::size_t index, Millis timeout) const {
    std::unique_lock lock(mutex_);
    // The condition is tested before sleeping, so an outcome that came in before the call is found
    // at once. Testing the size also guards against spurious wake-ups.
    if (!cv_.wait_for(lock, timeout, [&] { return outcomes_.size() > index; })) return std::nullopt;
    return outcomes_[index];
}

// Keeps a reference to the emulator, which must outlive this client. The port is shared with the
// emulator, since both need it.
RelayClient::RelayClient(VcomEmulator& emu, std::uint16_t pipe)
    : emu_(emu), pipe_(pipe), port_(std::make_shared<RelayPort>()) {
    emu_.setHandler(pipe, port_);
}

bool RelayClient::send(std::uint16_t cmd, const Bytes& payload) {
    // Counted before queueing: an acknowledgement that arrived before the count would be included
    // in it, and the wait below would then look for one too many.
    const std::size_t before = emu_.journal().count(Direction::Received, VcomId::AckEnd, pipe_);
    emu_.queueTransfer(pipe_, cmd, payload);
    return emu_.journal().waitFor(Direction::Received, VcomId::AckEnd, pipe_, before + 1, Millis{5000});
}

bool RelayClient::connect(const Bytes& record) { return send(0, record); }
bool RelayClient::push(const Bytes& packet) { return send(1, packet); }
// The register sends command 2 with a byte of its own; the relay reads only
// the command.
bool RelayClient::close() { return send(2, Bytes{0}); }

// The index is where the next outcome will land, so it must be taken before the request is sent; a
// quick reply would otherwise be passed over.
std::optional<RelayRead> RelayClient::read(Millis timeout) {
    const std::size_t index = port_->count();
    emu_.sendRead(pipe_, 1);
    return port_->waitOutcome(index, timeout);
}

std::optional<RelayRead> RelayClient::readUntilDone(std::vector<std::uint8_t>& statuses, Millis timeout, Millis gap) {
    // One deadline covers all the rounds, so repeated busy replies cannot stretch the wait beyond
    // the time-out by more than a gap and a rounding step.
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        // The cast drops fractions of a millisecond, so 0.4 ms left would become a wait of 0; the
        // added millisecond prevents that.
        auto r = read(std::chrono::duration_cast<Millis>(deadline - Clock::now()) + Millis{1});
        if (!r) return std::nullopt;
        // The status that ends the loop is recorded too, not only the busy ones before it.
        if (r->status) statuses.push_back(*r->status);
        if (r->data || r->status != status::kNoReady) return r;
        std::this_thread::sleep_for(gap);
    }
    // Time ran out while the host was still busy; statuses keeps what was seen until then.
    return std::nullopt;
}

}  // namespace vcomemu
