/*
 * Plays the fiscal side of the register: it decodes each fr2 request, keeps it for the tests and
 * sends back an answer of the matching type. Tests set the behaviour per command beforehand, and
 * onTransfer combines those settings with a default answer when a request arrives. The settings
 * and the list of requests share one mutex. The default answer has its required fields filled and
 * echoes the request's id; a shaper then changes it as the test wants.
 */
#include "tests/vcom-c/Fr2Register.h"

#include <climits>

#include "link/VcomCommandTable.h"
#include "velmkkm/protobuffer/ecr_common.pb.h"
#include "velmkkm/protobuffer/ecr_fr_mode_trv.pb.h"

namespace vcomc {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Reflection;

// Makers of empty messages, so that onTransfer can handle any command without knowing its types.
struct Row {
    std::function<std::unique_ptr<Message>()> request;
    std::function<std::unique_ptr<Message>()> answer;
};

// Expands the link's own command table, so the request and answer types here follow the ones used
// there. Op and ms are not needed.
const std::map<std::uint16_t, Row>& rows()
{
    static const std::map<std::uint16_t, Row> table = {
#define TV_ROW(code, Op, Req, Answ, ms)                                                                                \
    {code,                                                                                                             \
     Row{[] { return std::unique_ptr<Message>(new lumo::trexch::fr2::Req); },                                          \
         [] { return std::unique_ptr<Message>(new lumo::trexch::fr2::Answ); }}},
        TV_VCOM_FR2_COMMANDS(TV_ROW)
#undef TV_ROW
    };
    return table;
}

// Gives every required field of the handled types a zero or empty value and leaves those already
// set alone. Optional fields stay absent, which is what lets tests check that missing values are
// not copied.
void fillRequired(Message& m)
{
    const Descriptor* d = m.GetDescriptor();
    const Reflection* r = m.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
        const FieldDescriptor* f = d->field(i);
        if (f->is_repeated() || !f->is_required())
            continue;
        switch (f->cpp_type()) {
        // MutableMessage creates the nested message if it is absent, so it counts as present even
        // when nothing inside it is required.
        case FieldDescriptor::CPPTYPE_MESSAGE: fillRequired(*r->MutableMessage(&m, f)); break;
        case FieldDescriptor::CPPTYPE_INT32: if (!r->HasField(m, f)) r->SetInt32(&m, f, 0); break;
        case FieldDescriptor::CPPTYPE_INT64: if (!r->HasField(m, f)) r->SetInt64(&m, f, 0); break;
        case FieldDescriptor::CPPTYPE_UINT32: if (!r->HasField(m, f)) r->SetUInt32(&m, f, 0); break;
        case FieldDescriptor::CPPTYPE_UINT64: if (!r->HasField(m, f)) r->SetUInt64(&m, f, 0); break;
        case FieldDescriptor::CPPTYPE_BOOL: if (!r->HasField(m, f)) r->SetBool(&m, f, false); break;
        case FieldDescriptor::CPPTYPE_STRING: if (!r->HasField(m, f)) r->SetString(&m, f, ""); break;
        default: break;
        }
    }
}

// RequestID sits at the top of a request or in its QueryParams.
std::uint32_t requestIdOf(const Message& m)
{
    const Descriptor* d = m.GetDescriptor();
    const Reflection* r = m.GetReflection();
    if (const FieldDescriptor* f = d->FindFieldByName("RequestID"))
        return r->GetUInt32(m, f);
    if (const FieldDescriptor* q = d->FindFieldByName("QueryParams"))
        return requestIdOf(r->GetMessage(m, q));
    return 0;
}

// Answers carry the id at the top level, so unlike requestIdOf this does not look into
// QueryParams.
void setRequestId(Message& m, std::uint32_t id)
{
    const FieldDescriptor* f = m.GetDescriptor()->FindFieldByName("RequestID");
    m.GetReflection()->SetUInt32(&m, f, id);
}

}  // namespace

std::shared_ptr<Fr2Register> Fr2Register::install(vcomemu::VcomEmulator& emu)
{
    auto reg = std::make_shared<Fr2Register>();
    emu.setHandler(vcomemu::pipe::kFr2Cmd, reg);
    emu.setHandler(vcomemu::pipe::kFr2Answ, std::make_shared<vcomemu::PipeHandler>());
    return reg;
}

// One shaper per command: a later call replaces the earlier one, and since refuse() comes through
// here too, the last of the two wins.
void Fr2Register::answer(std::uint16_t cmd, Shaper shaper)
{
    std::lock_guard lock(mutex_);
    shapers_[cmd] = std::move(shaper);
}

// Finds Err by name and so works for any answer type that has it. The code and message are
// captured by value because the shaper runs long after this call has returned.
void Fr2Register::refuse(std::uint16_t cmd, int code, const std::string& message)
{
    answer(cmd, [code, message](const Message&, Message& a) {
        const FieldDescriptor* err = a.GetDescriptor()->FindFieldByName("Err");
        auto& e = static_cast<PrError_T&>(*a.GetReflection()->MutableMessage(&a, err));
        e.set_code(code);
        if (!message.empty())
            e.set_message(message);
    });
}

// The request is still recorded; only the answer is held back.
void Fr2Register::silent(std::uint16_t cmd)
{
    std::lock_guard lock(mutex_);
    silent_.insert(cmd);
}

// Makes onTransfer send an answer with a wrong id ahead of the right one.
void Fr2Register::strayFirst(std::uint16_t cmd)
{
    std::lock_guard lock(mutex_);
    stray_.insert(cmd);
}

// Returns a snapshot, so a test can walk it while more requests arrive; the messages themselves
// are shared, not copied.
std::vector<Fr2Register::Received> Fr2Register::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::uint16_t> Fr2Register::commands() const
{
    std::vector<std::uint16_t> out;
    for (const auto& r : received())
        out.push_back(r.cmd);
    return out;
}

std::optional<std::uint8_t> Fr2Register::onTransfer(vcomemu::RegisterLink& link, std::uint16_t cmd,
                                                    const vcomemu::Bytes& payload)
{
    // An unknown command is dropped before it is recorded. The size check keeps the cast to int
    // below in range.
    const auto row = rows().find(cmd);
    if (row == rows().end() || payload.size() > INT_MAX)
        return std::nullopt;
    std::shared_ptr<Message> request = row->second.request();
    // Parsed partially: a request that lacks a required field is still kept
    // so that the tests can see what was (not) sent.
    request->ParsePartialFromArray(payload.data(), static_cast<int>(payload.size()));
    std::unique_ptr<Message> answer = row->second.answer();
    // Defaults and id come before the shaper, which may therefore override either.
    fillRequired(*answer);
    setRequestId(*answer, requestIdOf(*request));

    // The settings are copied under the lock and the shaper runs outside it, so a shaper may
    // itself call answer() or received() without blocking.
    Shaper shaper;
    bool quiet = false;
    bool stray = false;
    {
        std::lock_guard lock(mutex_);
        received_.push_back(Received{cmd, request});
        if (auto s = shapers_.find(cmd); s != shapers_.end())
            shaper = s->second;
        quiet = silent_.count(cmd) != 0;
        stray = stray_.count(cmd) != 0;
    }
    if (shaper)
        shaper(*request, *answer);
    if (quiet)
        return std::nullopt;
    const auto encode = [](const Message& m) {
        vcomemu::Bytes out(m.ByteSizeLong());
        if (!out.empty())
            m.SerializePartialToArray(out.data(), static_cast<int>(out.size()));
        return out;
    };
    if (stray) {
        std::unique_ptr<Message> late(answer->New());
        late->CopyFrom(*answer);
        // One less than the awaited id: request 7 gets a stray answer numbered 6, sent before the
        // real one.
        setRequestId(*late, requestIdOf(*request) - 1);
        // Taken by mistake, it would fail the step.
        const FieldDescriptor* err = late->GetDescriptor()->FindFieldByName("Err");
        static_cast<PrError_T&>(*late->GetReflection()->MutableMessage(late.get(), err)).set_code(99);
        link.sendTransfer(vcomemu::pipe::kFr2Answ, cmd, encode(*late));
    }
    vcomemu::Bytes out(answer->ByteSizeLong());
    if (!out.empty())
        answer->SerializePartialToArray(out.data(), static_cast<int>(out.size()));
    // The answer travels on its own pipe; the return value is empty on every path and does not
    // carry it.
    link.sendTransfer(vcomemu::pipe::kFr2Answ, cmd, std::move(out));
    return std::nullopt;
}

}  // namespace vcomc
