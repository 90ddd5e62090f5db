// Every row of the fiscal command table, for both generations, makes a
// round trip against the emulator, whose own command table (written apart
// from the pipes) must agree on the code and on the request and answer
// messages of the row.

#include "link/VcomPipeFr3Trv.h"
#include "link/VcomPipeFrTrv.h"
#include "tests/vcommsg/MsgRig.h"
#include "velmkkm/protobuffer/ecr_fr3_mode_trv.pb.h"
#include "velmkkm/protobuffer/ecr_fr_mode_trv.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

using namespace vcommsg;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

namespace {

// Required fields of a request get plain values, so that it serialises.
void fill_required(Message& m)
{
    // Reflection lets one function fill any request type of the table. Repeated fields are never
    // required, so the setters for single values are enough.
    const auto* d = m.GetDescriptor();
    const auto* r = m.GetReflection();
    for (int i = 0; i < d->field_count(); ++i) {
        const FieldDescriptor* f = d->field(i);
        if (!f->is_required())
            continue;
        switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(&m, f, 1); break;
        case FieldDescriptor::CPPTYPE_UINT64: r->SetUInt64(&m, f, 1); break;
        case FieldDescriptor::CPPTYPE_INT32: r->SetInt32(&m, f, 1); break;
        case FieldDescriptor::CPPTYPE_INT64: r->SetInt64(&m, f, 1); break;
        case FieldDescriptor::CPPTYPE_BOOL: r->SetBool(&m, f, true); break;
        case FieldDescriptor::CPPTYPE_STRING: r->SetString(&m, f, "x"); break;
        // A required message field is filled in the same way, down to its innermost required
        // fields. Optional messages are not entered, so they stay absent.
        case FieldDescriptor::CPPTYPE_MESSAGE: fill_required(*r->MutableMessage(&m, f)); break;
        // Other field types, such as enums and floating-point numbers, are left as they are.
        default: break;
        }
    }
}

// Sets a field by name here or in QueryParams, where the message has it.
void set_either(Message& m, const char* name, const std::function<void(Message&, const FieldDescriptor*)>& set)
{
    // A field of the message itself wins; QueryParams is looked into only when the name is not
    // found at the top. If neither has it, nothing is set, so the callers can offer the same names
    // to every request.
    if (const auto* f = m.GetDescriptor()->FindFieldByName(name))
        return set(m, f);
    if (const auto* q = m.GetDescriptor()->FindFieldByName("QueryParams")) {
        // MutableMessage creates QueryParams if it was absent, so the request carries it from here
        // on even when the name is not found inside.
        Message* inner = m.GetReflection()->MutableMessage(&m, q);
        if (const auto* f = inner->GetDescriptor()->FindFieldByName(name))
            set(*inner, f);
    }
}

template <class Req>
std::uint32_t prepare(Req& req, const std::string& session)
{
    // Must come first: where RequestID is itself required, filling it later would replace the
    // fresh id with 1, and the answer would no longer match the id returned here.
    fill_required(req);
    const std::uint32_t id = vcom_next_request_id();
    set_either(req, "RequestID",
               [id](Message& m, const FieldDescriptor* f) { m.GetReflection()->SetUInt32(&m, f, id); });
    set_either(req, "SessionID",
               [&](Message& m, const FieldDescriptor* f) { m.GetReflection()->SetString(&m, f, session); });
    set_either(req, "UserPasswd", [](Message& m, const FieldDescriptor* f) { m.GetReflection()->SetString(&m, f, "30"); });
    return id;
}

// What the fiscal emulator should have recorded for a row: its command code, and the operation
// name for failure messages.
struct Seen {
    std::uint16_t code;
    const char* op;
};

}  // namespace

// One round trip in its own block, using rp, ap, session and expected from the calling test. The
// request leaves by one pipe and its answer is fetched by id from the other. Code 101 yields the
// SessionID that later rows send, so its place in the table matters; rows before it carry an empty
// session. A failed ASSERT ends the whole test, as later rows may depend on this one.
#define TV_ROW_TRIP(ns, code, Op, Req, Answ)                                                                     \
    {                                                                                                            \
        ns::Req req;                                                                                             \
        const std::uint32_t id = prepare(req, session);                                                          \
        ASSERT_EQ(rp->Send##Op(req), 0) << #Op;                                                                  \
        ns::Answ answ;                                                                                           \
        ASSERT_EQ(ap->Recv##Op(id, answ), 0) << #Op;                                                             \
        EXPECT_EQ(answ.requestid(), id) << #Op;                                                                  \
        if (code == 101)                                                                                         \
            session = answ.GetReflection()->GetString(answ, answ.GetDescriptor()->FindFieldByName("SessionID")); \
        expected.push_back({code, #Op});                                                                         \
    }

TEST(VcommsgEveryRow, Fr2)
{
    MsgRig rig;
    auto rp = rig.pipe<VcomPipeFrTrv>();
    auto ap = rig.pipe<VcomPipeFrTrvAnsw>();
    std::string session;
    std::vector<Seen> expected;
// Fits the five columns of a table row to the shared macro; the last column, ms, plays no part in
// the trip.
#define TV_FR2_TRIP(code, Op, Req, Answ, ms) TV_ROW_TRIP(fr2, code, Op, Req, Answ)
    // Expands to one block for each row, in table order, so a row added to the table is tested
    // without any change here.
    TV_VCOM_FR2_COMMANDS(TV_FR2_TRIP)
#undef TV_FR2_TRIP
    const auto seen = rig.fiscal->requests();
    // Requests and rows are compared by position, so the counts must agree before the loop may
    // index both lists. An extra or repeated request would also show up here.
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].cmd, expected[i].code) << expected[i].op;
        EXPECT_TRUE(seen[i].parsed) << expected[i].op;  // the register read the row's request
    }
}

TEST(VcommsgEveryRow, Fr3)
{
    MsgRig rig;
    auto rp = rig.pipe<VcomPipeFr3Trv>();
    auto ap = rig.pipe<VcomPipeFr3TrvAnsw>();
    std::string session;
    std::vector<Seen> expected;
// The same trip with the message types of the fr3 namespace and that generation's own pair of
// pipes and command table.
#define TV_FR3_TRIP(code, Op, Req, Answ, ms) TV_ROW_TRIP(fr3, code, Op, Req, Answ)
    TV_VCOM_FR3_COMMANDS(TV_FR3_TRIP)
#undef TV_FR3_TRIP
    const auto seen = rig.fiscal->requests();
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The code recorded by the emulator is compared with the table's, in sending order, so two
        // rows with swapped codes would be reported by name.
        EXPECT_EQ(seen[i].cmd, expected[i].code) << expected[i].op;
        EXPECT_TRUE(seen[i].parsed) << expected[i].op;
    }
}
