// morlett_open, morlett_opensession and morlett_closesession.
#include <cstdlib>

#include "client/ClientCodes.h"
#include "client/morlett/CApi.h"
#include "client/morlett/CApiFrame.h"

namespace morlettlib::capi {

// Sends no request of its own between the steps of standAlone, so the return value is the outcome
// of those steps.
int open(morlett_conn* conn)
{
    if (conn == nullptr || !hasCredentials(*conn))
        return kBadParameter;
    return withProtocol(*conn, [conn](KktProtocol& proto) {
        // Proves that the service is reachable and takes the credentials.
        return standAlone(*conn, proto, [](KktProtocol&, const std::string&, std::string&) { return kOk; });
    });
}

// On success the caller owns the key text and gives it back through closesession. On failure
// `*sessionKey` is left as it was.
int opensession(morlett_conn* conn, char** sessionKey)
{
    if (conn == nullptr || sessionKey == nullptr || !hasCredentials(*conn))
        return kBadParameter;
    return withProtocol(*conn, [conn, sessionKey](KktProtocol& proto) {
        std::string key;
        if (const int rc = openSession(*conn, proto, key); rc != kOk)
            return rc;
        char* text = heapText(key);
        if (text == nullptr)
            return static_cast<int>(kNetworkError);
        *sessionKey = text;
        return static_cast<int>(kOk);
    });
}

// Takes the address of the key pointer so that it can release the text and reset the pointer, but
// only after the service has accepted the closing.
int closesession(morlett_conn* conn, char** sessionKey)
{
    if (conn == nullptr || sessionKey == nullptr || *sessionKey == nullptr)
        return kBadParameter;
    return withProtocol(*conn, [conn, sessionKey](KktProtocol& proto) {
        KktProtocol::RESULT_INFO closed;
        if (const int rc = proto.CloseSession(closed, *sessionKey); rc != kOk) {
            // The key stays with the application, which may try again.
            reportError(*conn, closed.description);
            return rc;
        }
        // The text must be the one from opensession. Setting the pointer to null makes a second
        // call return kBadParameter instead of freeing twice.
        std::free(*sessionKey);
        *sessionKey = nullptr;
        return static_cast<int>(kOk);
    });
}

} // namespace morlettlib::capi
