// Answer payloads of a Vcom register: a message of the fr2, fr3,
// configuration or common schemas goes through the answer store (parse,
// RequestID match) and the text dump. A message that parses must give the
// same bytes when written, read and written again.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include "link/VcomAnswerStore.h"
#include "link/VcomPbText.h"
#include "tests/fuzz/FuzzCheck.h"
#include "velmkkm/protobuffer/ecr_cfg.pb.h"
#include "velmkkm/protobuffer/ecr_common.pb.h"
#include "velmkkm/protobuffer/ecr_fr3_mode_trv.pb.h"
#include "velmkkm/protobuffer/ecr_fr_mode_trv.pb.h"

using namespace lumo::trexch;
namespace pb = google::protobuf;

namespace {

// Every message type of the four schemas, nested ones included.
std::vector<const pb::Descriptor*> messageTypes()
{
    std::vector<const pb::Descriptor*> all;
    const auto addNested = [&all](auto& self, const pb::Descriptor* d) -> void {
        all.push_back(d);
        for (int i = 0; i < d->nested_type_count(); ++i)
            self(self, d->nested_type(i));
    };
    for (const pb::FileDescriptor* file :
         {PrError_T::descriptor()->file(), PrParamEcr_T::descriptor()->file(),
          fr2::PrAnswCommon::descriptor()->file(), fr3::PrAnswCommon::descriptor()->file()}) {
        for (int i = 0; i < file->message_type_count(); ++i)
            addNested(addNested, file->message_type(i));
    }
    return all;
}

const std::vector<const pb::Descriptor*>& types()
{
    static const auto* all = new std::vector<const pb::Descriptor*>(messageTypes());
    return *all;
}

// Messages that fail to parse are expected here; keep libprotobuf quiet.
const bool kQuiet = (pb::SetLogHandler(nullptr), true);

std::string serialized(const pb::Message& m)
{
    std::string out;
    FUZZ_CHECK(m.SerializeToString(&out));
    return out;
}

void checkRoundTrip(const pb::Message& m)
{
    const std::string once = serialized(m);
    std::unique_ptr<pb::Message> again(m.New());
    FUZZ_CHECK(again->ParseFromString(once));
    FUZZ_CHECK(serialized(*again) == once);
}

// RequestID of an answer: field 1 when it is a single uint32.
bool requestIdOf(const pb::Message& m, std::uint32_t& id)
{
    const pb::FieldDescriptor* f = m.GetDescriptor()->FindFieldByNumber(1);
    if (f == nullptr || f->is_repeated() || f->cpp_type() != pb::FieldDescriptor::CPPTYPE_UINT32)
        return false;
    id = m.GetReflection()->GetUInt32(m, f);
    return true;
}

// One message type over the payload: text dump, round trip, and for an
// answer with a RequestID the answer store's own parse and match.
void tryType(const pb::Descriptor* type, std::span<const std::uint8_t> payload)
{
    const pb::Message* prototype = pb::MessageFactory::generated_factory()->GetPrototype(type);
    std::unique_ptr<pb::Message> direct(prototype->New());
    if (!direct->ParseFromArray(payload.data(), static_cast<int>(payload.size())))
        return;
    const std::string text = vcom_pb_text(*direct);
    checkRoundTrip(*direct);

    // The store answers a matching RequestID at once; anything else waits
    // out its poll period, which is of no use here.
    std::uint32_t requestId = 0;
    if (payload.empty() || !requestIdOf(*direct, requestId))
        return;
    constexpr std::uint16_t kCode = 101;
    VcomAnswerStore store("VcomPipeFuzzAnsw");
    store.add(kCode, ByteChunk::copy_of(payload.data(), static_cast<std::uint32_t>(payload.size())));
    std::unique_ptr<pb::Message> answer(prototype->New());
    using std::chrono::milliseconds;
    FUZZ_CHECK(store.recv(requestId, kCode, *answer, milliseconds(1000), milliseconds(0)) == 0);
    FUZZ_CHECK(serialized(*answer) == serialized(*direct));
    FUZZ_CHECK(vcom_pb_text(*answer) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // One type per input keeps each run small: the first two bytes pick it
    // (in schema order: common, configuration, fr2, fr3).
    tvfuzz::FuzzInput in(data, size);
    const auto& all = types();
    tryType(all[in.u16() % all.size()], in.rest());
    return 0;
}
