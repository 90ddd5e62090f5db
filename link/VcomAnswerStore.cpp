#include "link/VcomAnswerStore.h"

#include "common/Logger.h"
#include "link/VcomPbText.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <atomic>
#include <climits>
#include <thread>

namespace lumo::trexch {

namespace {

std::atomic<std::uint32_t> g_request_counter{0};

// Every answer message starts with `RequestID` (field 1, uint32); read it
// through reflection so that one scan serves every answer type.
bool request_id_of(const google::protobuf::Message& msg, std::uint32_t& id)
{
    const auto* field = msg.GetDescriptor()->FindFieldByNumber(1);
    if (field == nullptr || field->cpp_type() != google::protobuf::FieldDescriptor::CPPTYPE_UINT32 ||
        field->is_repeated())
        return false;
    id = msg.GetReflection()->GetUInt32(msg, field);
    return true;
}

}  // namespace

std::uint32_t vcom_next_request_id()
{
    return g_request_counter.fetch_add(1) + 1;
}

VcomAnswerStore::VcomAnswerStore(std::string owner) : owner_(std::move(owner)) {}

void VcomAnswerStore::add(std::uint16_t code, ByteChunk payload)
{
    // Logged before the list is locked: the logger's mutex never nests inside.
    LogHexDump(owner_ + "::push_data() Data to FR buffer - ", payload.bytes(), payload.len);
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.emplace(code,
                     std::move(payload));  // after every entry of the same code
}

bool VcomAnswerStore::scan(std::uint32_t request_id, std::uint16_t code, google::protobuf::Message& answer,
                           bool& parse_failed)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, end] = entries_.equal_range(code);
    for (; it != end; ++it) {
        ByteChunk& entry = it->second;
        if (entry.is_null() || entry.len == 0)
            continue;
        answer.Clear();
        const bool parsed = entry.len <= INT_MAX && answer.ParseFromArray(entry.bytes(), static_cast<int>(entry.len));
        std::uint32_t got = 0;
        if (!parsed || !request_id_of(answer, got)) {
            LogLine(LogTimestamp(), owner_ + "::Recv() : Protobuf parse ERROR");
            parse_failed = true;
            entry.reset();
            continue;
        }
        if (Logger::Get().HasChannel(1))
            LogLine(LogTimestamp(), owner_ + "::Recv() 0 : Protobuf -\n" + vcom_pb_text(answer));
        entry.reset();
        if (got == request_id)
            return true;
        LogLine(LogTimestamp(), owner_ + "::Recv() : Protobuf wrong ReqID. Wait", request_id, "get", got);
    }
    return false;
}

int VcomAnswerStore::recv(std::uint32_t request_id, std::uint16_t code, google::protobuf::Message& answer,
                          Millis timeout, Millis match_pause)
{
    // Fixed for the whole call: link progress does not move it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool parse_failed = false;
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            LogLine(LogTimestamp(), owner_ + "::Recv() TIMEOUT ERROR");
            // An answer came but could not be read: say so rather than
            // reporting a register that never answered.
            return parse_failed ? -3 : -1;
        }
        if (scan(request_id, code, answer, parse_failed)) {
            std::this_thread::sleep_for(match_pause);
            return 0;
        }
        std::this_thread::sleep_for(VcomTimes::kPollPeriod);
    }
}

std::size_t VcomAnswerStore::pending(std::uint16_t code) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    auto [it, end] = entries_.equal_range(code);
    for (; it != end; ++it)
        n += (!it->second.is_null() && it->second.len > 0) ? 1 : 0;
    return n;
}

}  // namespace lumo::trexch
