// Method set 1 binds the real libtilvard64 found through the install
// location: every native2_ export it needs is there, and the library's own
// answers come back through the component (no service needed).

#include "tests/addin/AddInTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tv::addin {
namespace {

using host::HostedComponent;
using host::Params;

// A loopback port with nothing listening on it.
int closedPort()
{
    // The zeroed address asks for port 0, so bind lets the kernel pick a free port. The socket is
    // never put into the listening state, which is why a connection to that port finds no service.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    // The chosen port can only be read back while the descriptor is open, so this has to come
    // before close.
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// The module member is loaded before the constructor body sets the install location. Each test
// creates its component in its own body, after that, because the component looks for the library
// when it is initialised.
class AddInRealDriverTest : public ::testing::Test {
protected:
    AddInRealDriverTest() { test::installAt(TV_ADDIN_REAL_INSTALL); }
    ~AddInRealDriverTest() override { test::uninstall(); }

    host::AddInModule module_{TV_ADDIN_SET1};
    tVariant result_ = host::emptyVariant();
};

TEST_F(AddInRealDriverTest, BindsAndForwardsToTheLibrary)
{
    HostedComponent component(module_);
    Params description(7);
    ASSERT_TRUE(component.call(u"GetDescription", result_, description));
    EXPECT_TRUE(description[5].bVal) << "libtilvard64 was not bound";

    Params error(1);
    ASSERT_TRUE(component.call(u"GetLastError", result_, error));
    // 2012 is what the component answers by itself when no driver is bound, so any other code has
    // come from the library.
    EXPECT_NE(result_.ulVal, 2012u);

    Params known(2);
    known.text(0, u"Uri").text(1, u"127.0.0.1");
    ASSERT_TRUE(component.call(u"SetParameter", result_, known));
    EXPECT_TRUE(result_.bVal);
    Params unknown(2);
    // An unknown name is still a completed call: call gives true and the refusal shows only in the
    // result value.
    unknown.text(0, u"НетТакой").text(1, u"x");
    ASSERT_TRUE(component.call(u"SetParameter", result_, unknown));
    EXPECT_FALSE(result_.bVal);

    Params page(1);
    ASSERT_TRUE(component.call(u"GetParameters", result_, page));
    EXPECT_TRUE(result_.bVal);
    EXPECT_NE(host::utf8Of(host::textOf(page[0])).find("ComDev"), std::string::npos);
}

TEST_F(AddInRealDriverTest, OpenWithoutAServiceReportsTheLibrarysError)
{
    HostedComponent component(module_);
    Params port(2);
    port.text(0, u"Port").i4(1, closedPort());
    ASSERT_TRUE(component.call(u"SetParameter", result_, port));
    Params uri(2);
    uri.text(0, u"Uri").text(1, u"127.0.0.1");
    ASSERT_TRUE(component.call(u"SetParameter", result_, uri));

    Params open(1);
    ASSERT_TRUE(component.call(u"Open", result_, open));
    EXPECT_FALSE(result_.bVal);
    EXPECT_EQ(open[0].vt, VTYPE_EMPTY);

    Params error(1);
    ASSERT_TRUE(component.call(u"GetLastError", result_, error));
    // The code must lie in 2000 to 2027 and differ from 2012, the component's own answer without a
    // driver.
    EXPECT_GE(result_.ulVal, 2000u);
    EXPECT_LE(result_.ulVal, 2027u);
    EXPECT_NE(result_.ulVal, 2012u);
    EXPECT_FALSE(host::textOf(error[0]).empty());
}

} // namespace
} // namespace tv::addin
