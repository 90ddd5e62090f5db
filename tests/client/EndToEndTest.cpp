// End to end: libtilvard64 (through dlopen, as the 1C add-in loads it) talks
// to the real tilvard service, which drives the FR register emulator over a
// pseudo-terminal. SetParameter, Open, OpenShift, ProcessCheck, CloseShift
// and Close; the receipt's numbers and fiscal sign must be the register's.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "client/native2/native2.h"
#include "tests/client/TempEnv.h"
#include "tests/emulators/fr/FrEmulator.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

int freeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// tilvard started as the service manager starts it: its data folder and
// settings in a temporary folder, readiness reported on our socket.
class Service {
public:
    Service(const std::string& folder, int commandPort, int webPort)
    {
        const fs::path settings = fs::path(folder) / "travon" / "tilvard";
        fs::create_directories(settings);
        std::ofstream(settings / "tilvard.conf") << R"({"cors_origins":[],"web_iface_port":)" << webPort
                                                 << R"(,"cmd_srv_port":)" << commandPort << "}";
        const std::string socketPath = folder + "/notify.sock";
        notify_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        socketPath.copy(addr.sun_path, sizeof addr.sun_path - 1);
        ::bind(notify_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        timeval wait{1, 0};
        ::setsockopt(notify_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

        std::vector<std::string> env{"TILVARD_APPDATA=" + folder, "NOTIFY_SOCKET=" + socketPath};
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view v(*e);
            if (v.rfind("NOTIFY_SOCKET=", 0) != 0 && v.rfind("TILVARD_APPDATA=", 0) != 0)
                env.emplace_back(v);
        }
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(TV_TILVARD_EXE), nullptr};
        if (::posix_spawn(&pid_, TV_TILVARD_EXE, nullptr, nullptr, argv, envp.data()) != 0)
            pid_ = -1;
    }

    ~Service()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        ::close(notify_);
    }

    bool waitReady(int seconds)
    {
        for (int i = 0; i < seconds && pid_ > 0; ++i) {
            char buf[512];
            const ssize_t n = ::recv(notify_, buf, sizeof buf, 0);
            if (n > 0 && std::string_view(buf, static_cast<std::size_t>(n)).find("READY=1") != std::string_view::npos)
                return true;
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int notify_ = -1;
};

struct Library {
    void* handle = ::dlopen(TV_CLIENT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ~Library()
    {
        if (handle != nullptr)
            ::dlclose(handle);
    }
    template <typename F>
    F* fn(const char* name) const
    {
        return reinterpret_cast<F*>(::dlsym(handle, name));
    }
};

#define N2(name) (*lib.fn<decltype(::name)>(#name))

constexpr const char* kShiftInput =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<InputParameters><Parameters CashierName=\"Иванов И.И.\" CashierVATIN=\"\"/></InputParameters>";

constexpr const char* kCheckPackage =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<CheckPackage>"
    "<Parameters CashierName=\"Иванов И.И.\" PaymentType=\"1\" TaxVariant=\"0\"/>"
    "<Positions>"
    "<FiscalString Name=\"Молоко\" Quantity=\"3\" PriceWithDiscount=\"89.90\" SumWithDiscount=\"269.70\""
    " Tax=\"none\" SignMethodCalculation=\"4\" SignCalculationObject=\"1\"/>"
    "</Positions>"
    "<Payments Cash=\"300.00\" ElectronicPayment=\"0\" AdvancePayment=\"0\" Credit=\"0\" CashProvision=\"0\"/>"
    "</CheckPackage>";

TEST(ClientEndToEnd, ReceiptThroughTheServiceAndTheRegister)
{
    clienttest::TempDir folder;
    clienttest::EnvVar xdg("XDG_DATA_HOME", folder.path().c_str());
    tv::fremu::FrEmulator emulator;
    ASSERT_TRUE(emulator.start());

    const int commandPort = freeTcpPort();
    Service service(folder.path(), commandPort, freeTcpPort());
    ASSERT_TRUE(service.waitReady(20)) << "tilvard did not report readiness";

    Library lib;
    ASSERT_NE(lib.handle, nullptr) << ::dlerror();
    auto lastError = [&] {
        char* text = nullptr;
        const int code = N2(native2_GetLastError)(&text);
        return std::to_string(code) + " " + (text ? text : "");
    };

    const std::pair<const char*, std::string> settings[] = {
        {"Uri", "127.0.0.1"}, {"Port", std::to_string(commandPort)}, {"Model", "211K"},
        {"ComDev", emulator.devicePath()}, {"Baud", "115200"}, {"Timeout", "30"},
        {"CashBox", "0"}, {"ExtCloseShift", "true"}, {"Debug", "true"}};
    for (const auto& [name, value] : settings)
        ASSERT_TRUE(N2(native2_SetParameter)(name, value.c_str())) << name;

    char* id = nullptr;
    ASSERT_TRUE(N2(native2_Open)(&id)) << lastError();
    const std::string device = id;

    char* output = nullptr;
    int shiftNumber = -1, documentNumber = -1;
    ASSERT_TRUE(N2(native2_OpenShift)(device.c_str(), kShiftInput, &output, &shiftNumber, &documentNumber))
        << lastError();
    EXPECT_TRUE(emulator.state().shift.open);
    EXPECT_EQ(shiftNumber, emulator.state().shift.number);

    int checkNumber = -1, receiptShift = -1;
    char* fiscalSign = nullptr;
    char* site = nullptr;
    ASSERT_TRUE(N2(native2_ProcessCheck)(device.c_str(), false, kCheckPackage, &checkNumber, &receiptShift,
                                         &fiscalSign, &site))
        << lastError();
    const auto state = emulator.state();
    ASSERT_FALSE(state.documents.empty());
    const auto& receipt = state.documents.rbegin()->second;
    // After a receipt the FR family answers the fiscal document's number.
    EXPECT_EQ(checkNumber, static_cast<int>(receipt.number));
    EXPECT_EQ(receiptShift, receipt.shiftNumber);
    EXPECT_EQ(receiptShift, shiftNumber);
    ASSERT_NE(fiscalSign, nullptr);
    EXPECT_EQ(std::string(fiscalSign), std::to_string(receipt.fiscalSign));

    ASSERT_TRUE(N2(native2_CloseShift)(device.c_str(), kShiftInput, &output, &shiftNumber, &documentNumber))
        << lastError();
    EXPECT_FALSE(emulator.state().shift.open);
    EXPECT_TRUE(N2(native2_Close)(device.c_str()));

    // The library logged the conversation, credentials masked.
    EXPECT_TRUE(fs::is_directory(folder / "trv/w211/logs"));
    emulator.stop();
}

} // namespace
