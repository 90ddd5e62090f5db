#pragma once
// The answer list of a fiscal answer pipe and the process-wide RequestID
// counter. Every answer transfer the register completes on the pipe becomes
// an entry under its command code, in arrival order; Recv picks its own
// answer out of the list by code and RequestID. Consumed and dropped entries
// keep their place with an empty payload and go with the pipe.

#include "link/ByteChunk.h"
#include "link/VcomTimes.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace google::protobuf {
class Message;
}

namespace lumo::trexch {

// The next RequestID: one process-wide counter for fr2 and fr3 and every
// register connection; the first request carries 1.
std::uint32_t vcom_next_request_id();

class VcomAnswerStore {
public:
    // `owner` names the answer pipe in the log ("VcomPipeFr3TrvAnsw").
    explicit VcomAnswerStore(std::string owner);

    // A completed answer transfer: logged as hex, then appended under `code`.
    void add(std::uint16_t code, ByteChunk payload);

    // Waits until an answer of `code` carrying `request_id` parses into
    // `answer` (0), or the deadline passes: -1, or -3 when an answer of the
    // code arrived that did not parse. Entries of the code that do not parse
    // or carry another RequestID are logged and dropped on the way.
    int recv(std::uint32_t request_id, std::uint16_t code, google::protobuf::Message& answer, Millis timeout,
             Millis match_pause);

    // Entries under `code` that still hold a payload (tests).
    std::size_t pending(std::uint16_t code) const;

private:
    // One scan of the list; true when the answer was found.
    bool scan(std::uint32_t request_id, std::uint16_t code, google::protobuf::Message& answer, bool& parse_failed);

    const std::string owner_;
    mutable std::mutex mutex_;
    std::multimap<std::uint16_t, ByteChunk> entries_;
};

}  // namespace lumo::trexch
