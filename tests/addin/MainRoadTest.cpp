// The main road of a 1C receipt: our host loads velm211kWin64_1_0, which
// binds the real libtilvard64 found through the install location; the
// library talks to the real tilvard service, which drives the FR register
// emulator over a pseudo-terminal. The numbers 1C gets back must be the ones
// the emulator issued.

#include "tests/addin/AddInTestSupport.h"
#include "tests/emulators/fr/FrEmulator.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tv::addin {
namespace {

namespace fs = std::filesystem;
using host::HostedComponent;
using host::Params;

// Two distinct loopback ports that nothing listens on: both sockets stay
// bound until both numbers are known, so the kernel cannot hand out the
// same port twice.
std::pair<int, int> freeTcpPorts()
{
    int fds[2];
    int ports[2];
    for (int i = 0; i < 2; ++i) {
        fds[i] = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fds[i], reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(fds[i], reinterpret_cast<sockaddr*>(&address), &length);
        ports[i] = ntohs(address.sin_port);
    }
    close(fds[0]);
    close(fds[1]);
    return {ports[0], ports[1]};
}

// The real service, started the way the service manager starts it.
class ServiceProcess {
public:
    ServiceProcess(const fs::path& folder, int commandPort, int webPort)
    {
        const fs::path settings = folder / "travon" / "tilvard";
        fs::create_directories(settings);
        std::ofstream(settings / "tilvard.conf") << R"({"cors_origins":[],"web_iface_port":)" << webPort
                                                 << R"(,"cmd_srv_port":)" << commandPort << "}";
        const std::string socketPath = (folder / "notify.sock").string();
        notify_ = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
        bind(notify_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        timeval wait{1, 0};
        setsockopt(notify_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

        std::vector<std::string> env{"TILVARD_APPDATA=" + folder.string(), "NOTIFY_SOCKET=" + socketPath};
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string_view(*e).rfind("NOTIFY_SOCKET=", 0) != 0 &&
                std::string_view(*e).rfind("TILVARD_APPDATA=", 0) != 0)
                env.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // The service's own output goes to a file that a failing test shows.
        output_ = (folder / "service.out").string();
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
        char* argv[] = {const_cast<char*>(TV_TILVARD_EXE), nullptr};
        if (posix_spawn(&pid_, TV_TILVARD_EXE, &files, nullptr, argv, envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }

    ~ServiceProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        close(notify_);
    }

    // Waits for the readiness report (the exchange server is running then).
    bool waitReady(int seconds)
    {
        for (int i = 0; i < seconds && pid_ > 0; ++i) {
            char buffer[512];
            const ssize_t n = recv(notify_, buffer, sizeof buffer, 0);
            if (n > 0 && std::string_view(buffer, static_cast<std::size_t>(n)).find("READY=1") != std::string_view::npos)
                return true;
        }
        return false;
    }

    // What the service printed so far.
    std::string output() const
    {
        std::ifstream in(output_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string output_;
    pid_t pid_ = -1;
    int notify_ = -1;
};

std::u16string lastErrorOf(HostedComponent& component)
{
    tVariant code = host::emptyVariant();
    Params text(1);
    component.call(u"GetLastError", code, text);
    return u"code " + host::utf16Of(std::to_string(code.ulVal)) + u": " +
           (text[0].vt == VTYPE_PWSTR ? host::textOf(text[0]) : u"");
}

constexpr const char16_t* kShiftInput =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    u"<InputParameters><Parameters CashierName=\"Иванов И.И.\" CashierVATIN=\"\"/></InputParameters>";

constexpr const char16_t* kCheckPackage =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    u"<CheckPackage>"
    u"<Parameters CashierName=\"Иванов И.И.\" PaymentType=\"1\" TaxVariant=\"0\"/>"
    u"<Positions>"
    u"<FiscalString Name=\"Хлеб\" Quantity=\"2\" PriceWithDiscount=\"35.50\" SumWithDiscount=\"71.00\""
    u" Tax=\"none\" SignMethodCalculation=\"4\" SignCalculationObject=\"1\"/>"
    u"</Positions>"
    u"<Payments Cash=\"71.00\" ElectronicPayment=\"0\" AdvancePayment=\"0\" Credit=\"0\" CashProvision=\"0\"/>"
    u"</CheckPackage>";

TEST(AddInMainRoad, ReceiptNumbersComeFromTheRegister)
{
    fremu::FrEmulator emulator;
    ASSERT_TRUE(emulator.start());

    const fs::path folder = fs::temp_directory_path() / ("tv-addin-e2e-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const auto [commandPort, webPort] = freeTcpPorts();
    ServiceProcess service(folder, commandPort, webPort);
    ASSERT_TRUE(service.waitReady(20)) << "the service did not report readiness";

    test::installAt(TV_ADDIN_E2E_INSTALL);
    {
        host::AddInModule module(TV_ADDIN_SET1);
        HostedComponent component(module);
        tVariant result = host::emptyVariant();

        const std::pair<std::u16string, std::u16string> settings[] = {
            {u"Uri", u"127.0.0.1"},
            {u"Port", host::utf16Of(std::to_string(commandPort))},
            {u"Model", u"211K"},
            {u"ComDev", host::utf16Of(emulator.devicePath())},
            {u"Baud", u"115200"},
        };
        for (const auto& [name, value] : settings) {
            Params p(2);
            p.text(0, name).text(1, value);
            ASSERT_TRUE(component.call(u"SetParameter", result, p));
            ASSERT_TRUE(result.bVal) << host::utf8Of(name);
        }

        Params open(1);
        ASSERT_TRUE(component.call(u"Open", result, open));
        ASSERT_TRUE(result.bVal) << host::utf8Of(lastErrorOf(component)) << "\n" << service.output();
        const std::u16string device = host::textOf(open[0]);

        Params shift(5);
        shift.text(0, device).text(1, kShiftInput);
        ASSERT_TRUE(component.call(u"OpenShift", result, shift));
        ASSERT_TRUE(result.bVal) << host::utf8Of(lastErrorOf(component));
        EXPECT_EQ(shift[3].vt, VTYPE_I4);

        Params check(7);
        check.text(0, device).boolean(1, false).text(2, kCheckPackage);
        ASSERT_TRUE(component.call(u"ProcessCheck", result, check));
        ASSERT_TRUE(result.bVal) << host::utf8Of(lastErrorOf(component));

        const auto state = emulator.state();
        ASSERT_FALSE(state.documents.empty());
        const fremu::FiscalDocument& receipt = state.documents.rbegin()->second;
        EXPECT_EQ(check[3].vt, VTYPE_I4);
        // A receipt's check number is its fiscal document number.
        EXPECT_EQ(check[3].lVal, static_cast<std::int32_t>(receipt.number));
        EXPECT_EQ(check[4].vt, VTYPE_I4);
        EXPECT_EQ(check[4].lVal, receipt.shiftNumber);
        EXPECT_EQ(check[4].lVal, shift[3].lVal);
        EXPECT_EQ(host::utf8Of(host::textOf(check[5])), std::to_string(receipt.fiscalSign));

        Params close(5);
        close.text(0, device).text(1, kShiftInput);
        ASSERT_TRUE(component.call(u"CloseShift", result, close));
        EXPECT_TRUE(result.bVal) << host::utf8Of(lastErrorOf(component));
        EXPECT_FALSE(emulator.state().shift.open);

        Params done(1);
        done.text(0, device);
        ASSERT_TRUE(component.call(u"Close", result, done));
        EXPECT_TRUE(result.bVal);
    }
    test::uninstall();
    emulator.stop();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace
} // namespace tv::addin
