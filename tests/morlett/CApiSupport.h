#pragma once
// The built libtilvard64 loaded through dlopen, a fake command service that
// answers per command from queues, and a connection record on it.

#include <dlfcn.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "client/morlett/morlett.h"
#include "tests/client/FakeService.h"
#include "tests/client/LoadedLibrary.h"
#include "tests/client/TempEnv.h"

namespace morletttest {

using clienttest::FakeService;
using clienttest::Reply;

// The library, loaded once per process.
inline clienttest::HomedLibrary& lib()
{
    static clienttest::HomedLibrary library(TV_CLIENT_LIBRARY);
    return library;
}

#define M(name) (*morletttest::lib().fn<decltype(::name)>(#name))

// Answers each command from its own queue; "OpenSession" by default with
// the key "K1", everything else with {"result":0}.
class Service {
public:
    Service()
    {
        svc.setResponder([this](const clienttest::Received& r) {
            std::lock_guard<std::mutex> lock(mutex_);
            auto& q = queues_[r.command];
            if (!q.empty()) {
                Reply reply = q.front();
                q.pop_front();
                return reply;
            }
            if (r.command == "OpenSession")
                return Reply::json(R"({"result":0,"sessionKey":"K1","protocolVer":"3.14"})");
            return Reply::json(R"({"result":0})");
        });
    }

    void answer(const std::string& command, const std::string& json)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queues_[command].push_back(Reply::json(json));
    }

    std::vector<std::string> commands() const { return svc.commands(); }
    std::vector<clienttest::Received> received() const { return svc.received(); }
    // The one request of `command` (the last when several).
    clienttest::Received request(const std::string& command) const
    {
        clienttest::Received found;
        for (const auto& r : svc.received())
            if (r.command == command)
                found = r;
        return found;
    }
    std::uint16_t port() const { return svc.port(); }

    FakeService svc;

private:
    std::mutex mutex_;
    std::map<std::string, std::deque<Reply>> queues_;
};

// A connection record on 127.0.0.1:port with a 256-byte error buffer.
struct Conn {
    std::vector<char> buffer;
    morlett_conn c{};

    explicit Conn(std::uint16_t port, std::size_t bufferSize = 256) : buffer(bufferSize, 'x')
    {
        c.host = "no-such-host.invalid";
        c.devicePassword = "dp";
        c.login = "lg";
        c.password = "pw";
        c.error_buffer = buffer.empty() ? nullptr : buffer.data();
        c.error_buffer_size = buffer.size();
        c.timeout_ms = 5000;
        c.port = port;
        std::strcpy(c.resolved_ip, "127.0.0.1");
    }
    morlett_conn* p() { return &c; }
    std::string error() const { return std::string(buffer.data(), ::strnlen(buffer.data(), buffer.size())); }
};

inline std::vector<std::string> standAlone(const std::string& command)
{
    return {"OpenSession", command, "CloseSession"};
}

} // namespace morletttest
