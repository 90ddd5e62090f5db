#pragma once
// What the protocol tests share: one transport for every protocol object of
// a test program, the protocol object on a fake command service, and the
// exact-bytes check of one request. Python's json module reads the request
// and writes it again in the command's form; the bytes must be the same.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "client/Clients.h"
#include "client/KktProtocol.h"
#include "client/protocol/ClientLog.h"
#include "tests/client/FakeService.h"
#include "tests/client/PyOracle.h"

namespace clienttest {

inline std::shared_ptr<morlettlib::Clients> clients()
{
    static auto c = std::make_shared<morlettlib::Clients>();
    return c;
}

// The protocol object on the fake service, the client log off.
class ProtocolOnFakeService : public ::testing::Test {
protected:
    void SetUp() override { morlettlib::SetDebug(false); }
    morlettlib::KktProtocol proto(std::int32_t timeout = 5000)
    {
        return morlettlib::KktProtocol("127.0.0.1", svc.port(), timeout, clients());
    }
    FakeService svc;
};

struct RequestCase {
    const char* name;
    std::function<int(morlettlib::KktProtocol&)> send;
    JsonForm form;
    const char* expected;  // the request as compact JSON
};

inline void PrintTo(const RequestCase& c, std::ostream* os)
{
    *os << c.name;
}

// A command that sends its empty record under `key` and nothing else.
template <typename Record>
std::function<int(morlettlib::KktProtocol&)> keyOnly(int (morlettlib::KktProtocol::*send)(Record&,
                                                                                         const std::string&),
                                                     std::string key)
{
    return [send, key](morlettlib::KktProtocol& p) {
        Record r;
        return (p.*send)(r, key);
    };
}

class RequestTest : public ::testing::TestWithParam<RequestCase> {
protected:
    void SetUp() override { morlettlib::SetDebug(false); }

    // Sends the case's one request and compares its bytes.
    void expectExactBytes() const
    {
        FakeService svc;
        const std::int32_t timeout = 5000;
        morlettlib::KktProtocol proto("127.0.0.1", svc.port(), timeout, clients());
        EXPECT_EQ(GetParam().send(proto), 0);
        const auto got = svc.received();
        ASSERT_EQ(got.size(), 1u);
        const std::string expected = pythonJson(GetParam().expected, GetParam().form);
        ASSERT_FALSE(expected.empty()) << "the expectation itself is not JSON";
        EXPECT_EQ(got[0].text, expected);
        // Framed with one NUL, counted in the length.
        EXPECT_EQ(got[0].body, expected + std::string(1, '\0'));
        // Python reads what was sent.
        EXPECT_EQ(pythonJson(got[0].text, GetParam().form), got[0].text);
    }
};

} // namespace clienttest
