#pragma once
// The client library's own result codes (their texts are the error table of
// the 1C method set, native2/ErrorTable.h). 0 is success; the service's codes
// pass through unchanged.

namespace morlettlib {

enum ClientCode : int {
    kOk = 0,
    kBadAnswer = 2000,      // the answer is not JSON (also: a 1C document that is not XML)
    kAnswerNotObject = 2001,
    kNoAnswer = 2002,       // the answer has no bytes
    kTimedOut = 2003,
    kNetworkError = 2004,
    kBadParameter = 2005,
    kNotSupported = 2006,
    kResolveFailed = 2007,
    kNoSuchDevice = 2013,
};

} // namespace morlettlib
