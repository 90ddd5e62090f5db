/*
 * Turns one command into a complete exchange with the device service. withProtocol settles the
 * address, builds a KktProtocol for this call alone and hands it to standAlone, which wraps the
 * command in OpenSession and CloseSession, or to inSession, which uses the caller's key. Failure
 * texts travel back through a description into the connection's error_buffer. The address found is
 * kept in resolved_ip, guarded by a process-wide lock, so later calls on the record skip the
 * resolution.
 */
#include "client/morlett/CApiFrame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "client/ClientCodes.h"
#include "client/Clients.h"
#include "client/SharedClients.h"

namespace morlettlib::capi {

void errorCopy(std::string_view text, char* buffer, std::uint64_t size)
{
    if (buffer == nullptr || size == 0)
        return;
    // One byte is kept for the terminator: a 10-byte text in a buffer of 8 gives n = 7. The zero
    // check above keeps size - 1 from wrapping.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(text.size(), size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

void reportError(morlett_conn& conn, std::string_view description)
{
    errorCopy(description, conn.error_buffer, conn.error_buffer_size);
}

// Allocated with malloc because the release side calls std::free; null when memory runs out.
char* heapText(const std::string& text)
{
    char* p = static_cast<char*>(std::malloc(text.size() + 1));
    if (p != nullptr)
        std::memcpy(p, text.c_str(), text.size() + 1);
    return p;
}

bool hasKey(const char* key)
{
    return key != nullptr && key[0] != '\0';
}

bool hasCredentials(const morlett_conn& conn)
{
    return conn.devicePassword != nullptr && conn.login != nullptr && conn.password != nullptr;
}

namespace {

// resolved_ip is the one field the library writes into a record outside a
// call's error text; reads and writes of it are whole under this lock. The
// resolution itself runs outside it.
std::mutex& resolutionMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

std::int32_t replyTimeout(std::uint32_t timeoutMs)
{
    // 3000000000 ms becomes 2147483647, where a plain cast would come out negative.
    constexpr std::uint32_t kMax = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::min(timeoutMs, kMax));
}

std::string resolvedIp(const morlett_conn& conn)
{
    std::lock_guard<std::mutex> lock(resolutionMutex());
    return slotText(conn.resolved_ip);
}

// A literal already in resolved_ip wins over host, so changing host has no effect until that slot
// is cleared. Two threads may both resolve; each then writes a whole address.
int resolveHost(morlett_conn& conn)
{
    if (Clients::is_ip_address(resolvedIp(conn)))
        return kOk;
    if (conn.host == nullptr)
        return kBadParameter;
    std::string ip;
    if (sharedClients()->resolve(conn.host, conn.port, ip) != kOk)
        return kResolveFailed;
    std::lock_guard<std::mutex> lock(resolutionMutex());
    errorCopy(ip, conn.resolved_ip);
    return kOk;
}

int withProtocol(morlett_conn& conn, const ProtocolUse& use)
{
    if (const int rc = resolveHost(conn); rc != kOk)
        return rc;
    const std::int32_t timeout = replyTimeout(conn.timeout_ms);
    KktProtocol proto(resolvedIp(conn), conn.port, timeout, sharedClients());
    return use(proto);
}

int openSession(morlett_conn& conn, KktProtocol& proto, std::string& key)
{
    KktProtocol::SESSION_OPEN_INFO session;
    const int rc = proto.OpenSession(conn.devicePassword, conn.login, conn.password, session);
    if (rc != kOk) {
        reportError(conn, session.description);
        return rc;
    }
    key = session.sessionKey;
    return kOk;
}

int standAlone(morlett_conn& conn, KktProtocol& proto, const Command& command)
{
    std::string key;
    if (const int rc = openSession(conn, proto, key); rc != kOk)
        return rc;

    std::string description;
    const int rc = command(proto, key, description);
    if (rc != kOk)
        reportError(conn, description);

    // Closed even after a failed command, so that the session is not left open. The command's text
    // is already in the buffer, and a close failure replaces it only when the command succeeded.
    KktProtocol::RESULT_INFO closed;
    const int closeRc = proto.CloseSession(closed, key);
    if (rc != kOk)
        return rc;
    if (closeRc != kOk) {
        reportError(conn, closed.description);
        return closeRc;
    }
    return kOk;
}

int inSession(morlett_conn& conn, KktProtocol& proto, const std::string& key, const Command& command)
{
    std::string description;
    const int rc = command(proto, key, description);
    if (rc != kOk)
        reportError(conn, description);
    return rc;
}

namespace {

// A plain answer holds nothing to copy out, so take is empty; the description still gets through.
Command plainCommand(const PlainSend& send)
{
    return answerCommand<KktProtocol::RESULT_INFO>(send, [](const KktProtocol::RESULT_INFO&) {});
}

} // namespace

int callStandAlone(morlett_conn& conn, const Command& command)
{
    return withProtocol(conn, [&](KktProtocol& proto) { return standAlone(conn, proto, command); });
}

int plainStandAlone(morlett_conn& conn, const PlainSend& send)
{
    return callStandAlone(conn, plainCommand(send));
}

int plainInSession(morlett_conn& conn, const std::string& key, const PlainSend& send)
{
    return withProtocol(conn, [&](KktProtocol& proto) { return inSession(conn, proto, key, plainCommand(send)); });
}

int withRepeatPrint(KktProtocol& proto, KktProtocol::RESULT_INFO& record, const std::string& key,
                    const std::function<int()>& send)
{
    const int rc = send();
    if (rc != kRepeatPrintNeeded)
        return rc;
    // The code of RepeatPrint is ignored, as the second send shows whether it helped. A second 620
    // is returned, not retried.
    proto.RepeatPrint(record, key);
    return send();
}

} // namespace morlettlib::capi
