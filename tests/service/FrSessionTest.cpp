// Sessions on a real FR holder behind the FR register emulator's
// pseudo-terminal, with the production holder families and a manual clock
// for the session expiry.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "service/CommandServer.h"
#include "service/CommandTable.h"
#include "service/Dispatcher.h"
#include "service/ProductionHolders.h"
#include "tests/emulators/fr/FrEmulator.h"
#include "tests/service/ServiceTestSupport.h"

namespace {

using namespace std::chrono_literals;
using svctest::parse;

// The tests hand their requests straight to the dispatcher on the test's own thread, with no
// socket or command loop between. The parts build on each other: the emulator supplies the port,
// the server owns the holders, and the dispatcher works on the server and the command table.
class FrSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        svctest::tempAppData();
        ASSERT_TRUE(emu_.start());
        // The server gets the manual clock, so a session grows old only when a test advances it.
        server_ = std::make_unique<tilvard::CommandServer>(tilvard::productionHolderFactories(),
                                                           clock_);
        tilvard::registerAllCommands(table_);
        dispatcher_ = std::make_unique<tilvard::Dispatcher>(*server_, table_);
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: the dispatcher was built on *server_ and must
        // not outlive it.
        dispatcher_.reset();
        server_.reset();  // releases the holder before the emulator goes
        emu_.stop();
    }

    // Sends one request through the dispatcher and parses the answer, so a test can look at single
    // members. Where the exact text counts, parse_message is called directly.
    json::Value call(const std::string& request)
    {
        std::string answer;
        dispatcher_->parse_message(request, answer);
        return parse(answer);
    }
    // The default serial number is the one the emulated device answers to; another value leads to
    // the refusal tested below. The port is the path of the emulator's pseudo-terminal.
    std::string openRequest(const std::string& serial = "0123456789")
    {
        return R"({"sessionKey":null,"command":"OpenSession","model":"211K","portName":")" +
               emu_.devicePath() + R"(","serialNumber":")" + serial + "\"}";
    }
    // Needs an answer with a numeric "result" member, since the pointer from findFirst is used
    // without a test.
    static int result(const json::Value& a) { return a.findFirst("result")->getInt(); }

    tv::fremu::FrEmulator emu_;
    std::shared_ptr<svctest::ManualClock> clock_ = std::make_shared<svctest::ManualClock>();
    std::unique_ptr<tilvard::CommandServer> server_;
    tilvard::CommandTable table_;
    std::unique_ptr<tilvard::Dispatcher> dispatcher_;
};

TEST_F(FrSession, OpensExpiresClosesAndShutsDown)
{
    const json::Value opened = call(openRequest());
    ASSERT_EQ(result(opened), 0) << json::Value(opened).getObject().size();
    const std::string key = opened.findFirst("sessionKey")->getString();
    EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}"))) << key;
    // The FR family's time-of-day key stays inside the service.
    EXPECT_FALSE(std::regex_match(key, std::regex(R"(\d{6}\+\d{3})")));
    EXPECT_TRUE(server_->holders().contains(emu_.devicePath()));

    // The session is still alive, so a second open is refused with 616 even though it names the
    // same device and serial number.
    EXPECT_EQ(result(call(openRequest())), 616);
    const std::string status = R"({"command":"GetStatus","sessionKey":")" + key + "\"}";
    // Only the session check matters here: whatever the status command itself returns, it must not
    // be 618, the code for a key that is not accepted.
    EXPECT_NE(result(call(status)), 618);
    // No call so far has moved the clock, so the idle time counts from the status request above.
    // One millisecond beyond 58 s is enough to lose the session.
    clock_->advance(58s + 1ms);
    EXPECT_EQ(result(call(status)), 618) << "idle for more than 58 s";
    // Nobody closed the first session. Its expiry alone has to make the device available again,
    // and the new session must get a key of its own.
    const json::Value reopened = call(openRequest());
    ASSERT_EQ(result(reopened), 0);
    const std::string key2 = reopened.findFirst("sessionKey")->getString();
    EXPECT_NE(key2, key);

    // An open session blocks the shutdown. The expired key cannot clear the way, because closing
    // with it gives 618 and leaves the new session open; only key2 closes it.
    EXPECT_EQ(result(call(R"({"command":"Shutdown"})")), 616);
    EXPECT_EQ(result(call(R"({"command":"CloseSession","sessionKey":")" + key + "\"}")), 618);
    EXPECT_EQ(result(call(R"({"command":"CloseSession","sessionKey":")" + key2 + "\"}")), 0);
    std::string answer;
    // Compared as raw text, which also fixes the order of the members and the null session key
    // that parsed checks would pass over.
    dispatcher_->parse_message(R"({"command":"Shutdown"})", answer);
    EXPECT_EQ(answer, R"({"result":0,"sessionKey":null,"protocolVer":"3.14"})");
    EXPECT_EQ(server_->holders().size(), 0u);
}

TEST_F(FrSession, WrongSerialNumberIsRefused)
{
    EXPECT_EQ(call(openRequest("999")).findFirst("description")->getString(),
              "Неверный серийный номер ККТ");
    // A refused open must not leave a holder behind, or the port would stay occupied without any
    // session to close.
    EXPECT_EQ(server_->holders().size(), 0u);
}

// A node of a character device in a folder of the test's own, watched for
// opens: an open of that very node (by anyone) shows up as IN_OPEN, so the
// service's refusal is seen to come before any open.
class WatchedDeviceNode {
public:
    // Every failing step returns early and leaves ok_ false, so the caller has to test ok() before
    // using the node. folder_ and path_ are filled as the steps go, which tells the destructor
    // what there is to remove.
    WatchedDeviceNode(unsigned maj, unsigned min)
    {
        char folder[] = "/tmp/tv-devnode-XXXXXX";
        if (!::mkdtemp(folder))
            return;
        folder_ = folder;
        path_ = folder_ + "/node";
        // The major and minor numbers select the driver, not the path, so this node behaves like
        // the system's own device while opens by other processes of the usual path do not disturb
        // the watch.
        if (::mknod(path_.c_str(), S_IFCHR | 0600, makedev(maj, min)) != 0)
            return;
        // Non-blocking, so that opened() returns at once when nothing has happened instead of
        // waiting for an event.
        inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ >= 0 && ::inotify_add_watch(inotify_, path_.c_str(), IN_OPEN) >= 0)
            ok_ = true;
    }
    ~WatchedDeviceNode()
    {
        if (inotify_ >= 0)
            ::close(inotify_);
        // The node goes before the folder because rmdir removes only empty directories. Unlinking
        // a node that was never made merely fails.
        if (!path_.empty())
            ::unlink(path_.c_str());
        if (!folder_.empty())
            ::rmdir(folder_.c_str());
    }
    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }
    bool opened() const
    {
        // The kernel writes inotify_event records into the buffer, hence the alignment. Reading
        // also consumes the events: a second call reports only opens that came after the first.
        // With no event the read gives -1 and the result is false.
        alignas(inotify_event) char buffer[4096];
        return ::read(inotify_, buffer, sizeof buffer) > 0;
    }
    // Descriptors of this process that refer to the node.
    int openDescriptors() const
    {
        int count = 0;
        // Every entry is a symbolic link to what the descriptor refers to. A descriptor may vanish
        // during the walk; the error_code form then yields an empty path, which matches nothing,
        // instead of throwing.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            if (std::filesystem::read_symlink(entry.path(), ec).string() == path_)
                ++count;
        }
        return count;
    }

private:
    std::string folder_;
    std::string path_;
    int inotify_ = -1;
    bool ok_ = false;
};

// maj and min must be the numbers of the device named in the same row, since the watched copy is
// made from them.
struct NonTtyCase {
    const char* model;
    const char* device;
    unsigned maj;
    unsigned min;
};

void PrintTo(const NonTtyCase& c, std::ostream* os)
{
    *os << c.model << " on " << c.device;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one FrSession already has.
class FrSessionNonTty : public FrSession, public ::testing::WithParamInterface<NonTtyCase> {};

TEST_P(FrSessionNonTty, DeviceThatIsNoTerminalIsRefusedUnopened)
{
    const NonTtyCase c = GetParam();
    const auto openOn = [&](const std::string& port) {
        return call(std::string(R"({"sessionKey":null,"command":"OpenSession","model":")") +
                    c.model + R"(","portName":")" + port + R"(","serialNumber":"0123456789"})");
    };
    const json::Value a = openOn(c.device);
    EXPECT_EQ(result(a), 3001);
    EXPECT_EQ(a.findFirst("protocolVer")->getString(), "3.14");
    // The first half, on the system's own device path, has been checked by here, so it counts even
    // where the missing right to make nodes skips the rest.
    EXPECT_EQ(server_->holders().size(), 0u);

    WatchedDeviceNode node(c.maj, c.min);
    if (!node.ok())
        GTEST_SKIP() << "no device node can be made here (mknod needs CAP_MKNOD)";
    EXPECT_EQ(result(openOn(node.path())), 3001);
    // Read before the test's own open below, so an event found here could only come from the
    // service's attempt. The descriptor count adds that nothing was left open.
    EXPECT_FALSE(node.opened()) << "the service opened " << c.device;
    EXPECT_EQ(node.openDescriptors(), 0);
    // The watch itself sees an open.
    const int fd = ::open(node.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(node.opened());
}

INSTANTIATE_TEST_SUITE_P(
    Devices, FrSessionNonTty,
    ::testing::Values(NonTtyCase{"211K", "/dev/null", 1, 3}, NonTtyCase{"211K", "/dev/zero", 1, 5},
                      NonTtyCase{"245K", "/dev/null", 1, 3}, NonTtyCase{"245K", "/dev/zero", 1, 5}),
    [](const ::testing::TestParamInfo<NonTtyCase>& info) {
        // Google Test accepts only letters, digits and underscores in these names:
        // "M211K/dev/null" becomes "M211K_dev_null". The cast is needed because isalnum is
        // undefined for negative char values.
        std::string name = std::string("M") + info.param.model + info.param.device;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

} // namespace
