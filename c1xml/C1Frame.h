#pragma once
// The 1C-XML command frame that every C1_ handler follows on top of the
// service's session frame:
//
//   1. typed request members (CommandParams readers);
//   2. session, holder and port (618 / 3001 end the command);
//   3. the shift and receipt commands first cancel a receipt left open;
//   4. the XML member is decoded and read into the operation record;
//   5. the holder's C1Mode operation runs with the record;
//   6. "result" and "description" come from the record;
//   7. answer members only on success;
//   8. in commands that read XML, any std::exception of steps 3 to 7 answers
//      612 and logs the XML member and the exception's text;
//   9. the answer is written.

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "c1xml/C1Xml.h"
#include "common/json/Value.h"
#include "service/HandlerFrame.h"

namespace tilvard {
class CommandServer;
}

namespace tilvard::c1xml {

inline constexpr const char* kTextWrongFieldFormat = "Неверный формат поля в пакете";

// Step 2: the session's target, or nothing with 618 or 3001 in `answer`.
std::optional<SessionTarget> openC1Frame(CommandServer& server, const json::Value& request,
                                         json::Value& answer);

// The session identifier the register knows this session by; every record
// sent to the register carries it in its sessionId.
const std::string& registerSessionId(const SessionTarget& target);

// Step 3: cancels a receipt left open on the register. Whatever the reset
// answers is of no interest: the command goes on.
void resetOpenReceipt(const SessionTarget& target);

// The XML member of a request and the text the failure log shows for it:
// some commands log the decoded XML once decoding has succeeded, others
// always the member as it came.
struct XmlMember {
    enum class LogAs { Decoded, AsReceived };

    XmlMember(const json::Value& request, const char* name, LogAs logAs);

    // Decodes and parses the member (an absent member is an empty
    // document); throws on bad base64 or XML that is not well-formed.
    Tree parse();

    std::string text;  // what the failure log shows
    std::string decoded;  // the decoded document, once parse() has run
    LogAs logAs;
};

// Steps 3 to 7 of an XML command under the frame's catch: a std::exception
// answers 612 "Неверный формат поля в пакете" (replacing whatever the answer
// held) and logs "<handler>() Exception on decode64 with param = " with the
// member's text and "<handler>() Exception is " with the exception's text.
void runGuarded(const char* handler, json::Value& answer, const XmlMember& member,
                const std::function<void()>& body);

// fillResult from the record's pair (a non-zero return with an untouched
// record still fails); true when the operation succeeded.
template <class Record>
bool fillFromRecord(json::Value& answer, const SessionTarget& target, int returned,
                    const Record& rec)
{
    fillOutcome(answer, target, returned, rec);
    return returned == 0 && answerSucceeded(answer);
}

// An XML answer member: the document written and base64-encoded.
std::string encodeDocument(const Tree& tree);

} // namespace tilvard::c1xml
