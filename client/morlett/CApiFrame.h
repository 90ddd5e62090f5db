#pragma once
// What every morlett_* function shares: the error copy and the slot reader,
// host resolution with its cache in the connection record, the conversation
// object, the stand-alone sequence (own session around one command), the
// in-session sequence, the command built around its answer record and the
// repeat-print retry.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "client/ClientCodes.h"
#include "client/KktProtocol.h"
#include "client/morlett/morlett.h"

namespace morlettlib::capi {

inline constexpr int kRepeatPrintNeeded = 620;

// Copies `text` into `buffer` of `size` bytes, cut to size - 1 bytes and
// always NUL-terminated. A null buffer or size 0 receives nothing.
void errorCopy(std::string_view text, char* buffer, std::uint64_t size);
template <std::size_t N>
void errorCopy(std::string_view text, char (&slot)[N])
{
    errorCopy(text, slot, N);
}

// A fixed text slot of the application's record: read within the slot.
template <std::size_t N>
std::string slotText(const char (&slot)[N])
{
    return std::string(slot, ::strnlen(slot, N));
}

// The error text of a failed call, into the record's buffer.
void reportError(morlett_conn& conn, std::string_view description);

// A text the library owns inside a record of the application.
char* heapText(const std::string& text);

// A key text given by the application: present and not empty.
bool hasKey(const char* key);

// The credentials that every "OpenSession" carries are present.
bool hasCredentials(const morlett_conn& conn);

// resolved_ip as a text (read within its slot).
std::string resolvedIp(const morlett_conn& conn);

// 0 with resolved_ip an address literal (resolving `host` when it was not),
// or 2007 (2005 for a null host).
int resolveHost(morlett_conn& conn);

// The record's time-out as the conversation object takes it: values past
// the signed range wait as long as that range allows, instead of turning
// negative and timing out before anything is sent.
std::int32_t replyTimeout(std::uint32_t timeoutMs);

// The conversation object on the record's address, port and time-out.
using ProtocolUse = std::function<int(KktProtocol&)>;
int withProtocol(morlett_conn& conn, const ProtocolUse& use);

// One command of a sequence: sends under `key`, returns its code and leaves
// the text to report in `description`.
using Command = std::function<int(KktProtocol&, const std::string& key, std::string& description)>;

// "OpenSession" (the record's credentials, an empty port name, 115200 baud)
// into `key`; its failure is reported and returned.
int openSession(morlett_conn& conn, KktProtocol& proto, std::string& key);

// Own session around one command: the command's failure wins over one of
// "CloseSession"; the text in the buffer belongs to the code returned.
int standAlone(morlett_conn& conn, KktProtocol& proto, const Command& command);

// standAlone on the record's conversation object.
int callStandAlone(morlett_conn& conn, const Command& command);

// One command under the application's key.
int inSession(morlett_conn& conn, KktProtocol& proto, const std::string& key, const Command& command);

// A command with an answer record of its own: `send(proto, answer, key)`
// sends it, the record's description is the text to report, and `take`
// receives the record when the command succeeded.
template <typename Answer, typename Send, typename Take>
Command answerCommand(Send send, Take take)
{
    return [send, take](KktProtocol& p, const std::string& key, std::string& description) {
        Answer answer;
        const int rc = std::invoke(send, p, answer, key);
        description = answer.description;
        if (rc == kOk)
            take(answer);
        return rc;
    };
}

// A command whose answer is the plain result record, sent under `key`.
using PlainSend = std::function<int(KktProtocol&, KktProtocol::RESULT_INFO& answer, const std::string& key)>;

// standAlone and inSession on the record's conversation object, for a
// command with the plain result record.
int plainStandAlone(morlett_conn& conn, const PlainSend& send);
int plainInSession(morlett_conn& conn, const std::string& key, const PlainSend& send);

// Sends once more after "RepeatPrint" when the first answer is 620; the
// second code counts, whatever it is.
int withRepeatPrint(KktProtocol& proto, KktProtocol::RESULT_INFO& record, const std::string& key,
                    const std::function<int()>& send);

} // namespace morlettlib::capi
