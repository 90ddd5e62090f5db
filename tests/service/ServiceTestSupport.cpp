/*
 * Lets tests drive the command dispatcher without a real register. A request given to Harness goes
 * through the dispatcher to the command server, whose factories ask a FakeFamily for a FakeHolder,
 * and that holder carries a FakeServiceLayer. The fakes read their answers from a shared
 * FakeScript at the moment of the call, so a test can change them between requests, and they
 * record what they saw in one FakeLog under its mutex. The socket helpers serve tests that talk
 * over TCP: FramedClient exchanges bodies behind a four-byte big-endian length, and takePort
 * occupies a port.
 */
#include "tests/service/ServiceTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "common/json/Reader.h"
#include "service/Sessions.h"
#include "tests/support/FramedExchange.h"
#include "tests/support/TempAppData.h"

namespace svctest {

// Failure has two independent channels, the return value and rec.result. With openReturn = -501
// and openRecordResult = 0 the call fails although the record says 0, and the session id stays as
// the caller left it.
int FakeServiceLayer::OpenSession(lumo::trexch::ResetCheckResult& rec)
{
    {
        // The scope ends the lock before the script is read; the mutex guards the log only.
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->openUserNumbers.push_back(rec.userNumber);
        log_->openPasswords.push_back(rec.userPassword);
    }
    rec.result = script_->openRecordResult;
    rec.description = script_->openDescription;
    if (script_->openReturn == 0 && script_->openRecordResult == 0) {
        rec.sessionId = script_->deviceSessionId;
        rec.programDate = script_->programDate;
        rec.ffdTotalVersion = script_->ffdTotalVersion;
    }
    return script_->openReturn;
}

// The id is logged before the scripted result is returned, so a close that fails is recorded too.
int FakeServiceLayer::CloseSession(const std::string& id)
{
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->closedIds.push_back(id);
    return script_->closeReturn;
}

// log is copied into log_ here because the body still moves the parameter into the service layer.
// script is already moved from, so the body must use script_.
FakeHolder::FakeHolder(const std::string& port, int baud, bool debug, const std::string& logPath,
                       const std::string& sn, std::shared_ptr<FakeScript> script,
                       std::shared_ptr<FakeLog> log)
    : Holder(port, baud, debug, logPath, sn), script_(std::move(script)), log_(log)
{
    // Throwing here means no holder comes into being, and the exception leaves through the
    // family's make call.
    if (script_->throwOnCreate)
        script_->throwOnCreate();
    model_ = "211K";
    serviceLayer_ = std::make_shared<FakeServiceLayer>(script_, std::move(log));
}

FakeHolder::FakeHolder(std::uint16_t netPort, const std::string& url, bool debug,
                       const std::string& logPath, const std::string& sn,
                       std::shared_ptr<FakeScript> script, std::shared_ptr<FakeLog> log)
    : Holder(netPort, url, debug, logPath, sn), script_(std::move(script)), log_(log)
{
    if (script_->throwOnCreate)
        script_->throwOnCreate();
    model_ = "245K";
    serviceLayer_ = std::make_shared<FakeServiceLayer>(script_, std::move(log));
}

// On a non-zero result LineLength is left untouched, so a caller sees a width only when the script
// says 0.
int FakeHolder::c1_GetLineLength(lumo::trexch::C1LineLengthRecord& rec)
{
    {
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->lineLengthSessions.push_back(rec.sessionId);
    }
    rec.result = script_->lineLengthReturn;
    if (rec.result == 0)
        rec.LineLength = script_->lineLength;
    return rec.result;
}

std::shared_ptr<lumo::trexch::Holder> FakeFamily::makeSerial(const std::string& port, int baud,
                                                             bool debug,
                                                             const std::string& logPath,
                                                             const std::string& sn) const
{
    {
        // Logged before construction, so an attempt that ends in throwOnCreate still counts in
        // created. An empty sn leaves a trailing space, as in "serial /dev/ttyS2 115200 ".
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->created.push_back("serial " + port + " " + std::to_string(baud) + " " + sn);
        log_->logPaths.push_back(logPath);
    }
    return std::make_shared<FakeHolder>(port, baud, debug, logPath, sn, script_, log_);
}

std::shared_ptr<lumo::trexch::Holder> FakeFamily::makeNetwork(std::uint16_t netPort,
                                                              const std::string& url,
                                                              bool debug,
                                                              const std::string& logPath,
                                                              const std::string& sn) const
{
    {
        // Unlike makeSerial, this records no log folder, so logPaths does not line up with created
        // once network holders are made.
        std::lock_guard<std::mutex> lock(log_->mutex);
        log_->created.push_back("net " + url + " " + std::to_string(netPort));
    }
    return std::make_shared<FakeHolder>(netPort, url, debug, logPath, sn, script_, log_);
}

const std::string& tempAppData()
{
    // Built on the first call and kept until the program exits, so the returned reference stays
    // valid for every test.
    static const tvtest::TempAppData folder("tv-service");
    return folder.path();
}

Harness::Harness(bool withVcom)
{
    // Must come first, so that the application-data folder is in place before the server is built.
    tempAppData();
    auto factories = std::make_shared<tilvard::HolderFactories>();
    factories->add(tilvard::HolderFactories::kFrModel,
                   std::make_shared<FakeFamily>(frScript, log));
    // Without this family a request for "245K" is answered with 3001.
    if (withVcom)
        factories->add(tilvard::HolderFactories::kVcomModel,
                       std::make_shared<FakeFamily>(vcomScript, log));
    tilvard::CommandServerOptions options;
    options.defaultUserPassword = "7";
    server = std::make_unique<tilvard::CommandServer>(factories, clock, options);
    tilvard::registerAllCommands(table);
    // The dispatcher works on the server and table held by this harness. It is declared after
    // both, so it is destroyed before them.
    dispatcher = std::make_unique<tilvard::Dispatcher>(*server, table);
}

std::string Harness::call(const std::string& request)
{
    std::string answer;
    dispatcher->parse_message(request, answer);
    return answer;
}

json::Value Harness::callJson(const std::string& request)
{
    return parse(call(request));
}

// The port is pasted into the JSON unescaped, so a backslash in it must already be doubled.
std::string Harness::open(const std::string& port)
{
    const json::Value a = callJson(R"({"command":"OpenSession","sessionKey":null,"model":"211K","portName":")" +
                                   port + "\"}");
    // Asking for a string skips the null sessionKey of a refusal, which gives the empty result.
    const json::Value* key = a.findFirst("sessionKey", json::Kind::String);
    return key ? key->getString() : std::string();
}

json::Value parse(const std::string& text)
{
    json::Value v;
    if (!json::read(text, v))
        throw std::runtime_error("not JSON: " + text.substr(0, 200));
    return v;
}

FramedClient::FramedClient(std::uint16_t port)
{
    fd_ = tvtest::connectLoopback(port);
    if (fd_ >= 0) {
        // sendFramed writes the length and the body separately; without this option the body could
        // wait for the peer to acknowledge the length.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
}

FramedClient::~FramedClient()
{
    close();
}

void FramedClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Resetting the descriptor lets the destructor run after an explicit close without closing a
    // number the system has since reused.
    fd_ = -1;
}

bool FramedClient::sendRaw(const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE would end the test program.
        const ssize_t n = ::send(fd_, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FramedClient::sendFramed(const std::string& body)
{
    // The length counts the body alone: a 5-byte body is preceded by 00 00 00 05.
    const std::uint32_t len = htonl(static_cast<std::uint32_t>(body.size()));
    return sendRaw(&len, 4) && sendRaw(body.data(), body.size());
}

bool FramedClient::readExact(char* out, std::size_t size,
                             std::chrono::steady_clock::time_point deadline)
{
    while (size > 0) {
        // Rounds down to whole milliseconds, so less than 1 ms left already counts as timed out.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t n = ::recv(fd_, out, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> FramedClient::readFramed(std::chrono::milliseconds timeout)
{
    // One deadline covers length and body together, so a slow peer cannot get the timeout twice.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    unsigned char len[4];
    if (!readExact(reinterpret_cast<char*>(len), 4, deadline))
        return std::nullopt;
    // Shifting gives the same number on any host byte order: 00 00 01 02 is 258. A length of 0
    // yields an empty string, which differs from nullopt.
    const std::uint32_t size = (std::uint32_t(len[0]) << 24) | (std::uint32_t(len[1]) << 16) |
                               (std::uint32_t(len[2]) << 8) | len[3];
    std::string body(size, '\0');
    if (!readExact(body.data(), size, deadline))
        return std::nullopt;
    return body;
}

bool FramedClient::closedByPeer(std::chrono::milliseconds timeout)
{
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return false;
    char c;
    // poll reports both data and a close as readable; recv tells them apart. When data was
    // waiting, one byte of it is consumed.
    return ::recv(fd_, &c, 1, 0) <= 0;
}

int takePort(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // Listening is enough to hold the port, since nothing here accepts connections. The caller
    // owns the returned descriptor and has to close it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t boundPort(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred())
            return true;
        std::this_thread::sleep_for(1ms);
    }
    // A last check catches a condition that came true during the final sleep, and makes a zero
    // timeout still test once.
    return pred();
}

} // namespace svctest
