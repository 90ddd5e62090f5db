/*
 * Turns a port name into a device path, proves that the path is a serial terminal, then opens,
 * locks and configures it. SerialDevice owns the resulting descriptor until close, release or
 * destruction. The modem-line and flush helpers work on a bare descriptor, so they also serve an
 * owner that took it through release. Modem-line changes go through one process-wide function
 * pointer.
 */
#include "platform/SerialDevice.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/sysmacros.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// Only `text` is folded to upper case, so `prefix` must be given in upper case. The folding is
// ASCII only and ignores the locale.
bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i])
            return false;
    }
    return true;
}

std::error_code lastError()
{
    return {errno, std::system_category()};
}

struct BaudEntry {
    uint32_t baud;
    speed_t speed;
};

// The B constants are termios codes, not the rates themselves, so a rate has to be looked up.
constexpr BaudEntry kBauds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

std::error_code configureRaw(int fd, uint32_t baud)
{
    // Looked up first, so an unsupported rate leaves the terminal's settings untouched.
    const auto speed = baudConstant(baud);
    if (!speed)
        return std::make_error_code(std::errc::invalid_argument);
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return lastError();
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    // CLOCAL ignores the carrier line, without which blocking reads and writes could wait on a
    // modem signal; CREAD enables the receiver.
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // A blocking read waits without limit for the first byte, then returns what is there.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0)
        return lastError();
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return lastError();
    return {};
}

// Character-device majors of the kernel's fixed tty assignments.
constexpr unsigned kMajorTty = 4;         // virtual consoles (minors 0-63), then ttyS
constexpr unsigned kFirstSerialMinor = 64;
constexpr unsigned kMajorTtyAux = 5;      // /dev/tty, /dev/console, /dev/ptmx
constexpr unsigned kMajorPtsFirst = 136;  // pseudo-terminal slaves (/dev/pts/N)
constexpr unsigned kMajorPtsLast = 143;

// The driver names /proc/devices lists for a character major.
std::vector<std::string> charDriverNames(unsigned major)
{
    // One major can be listed under several names, hence a list. It stays empty when the file
    // cannot be read.
    std::vector<std::string> names;
    std::ifstream in("/proc/devices");
    std::string line;
    bool chars = false;
    while (std::getline(in, line)) {
        if (line.rfind("Character devices:", 0) == 0) {
            chars = true;
            continue;
        }
        // Block devices reuse the same numbers for unrelated drivers, so reading stops here.
        if (line.rfind("Block devices:", 0) == 0)
            break;
        if (!chars)
            continue;
        std::istringstream fields(line);
        unsigned number = 0;
        std::string name;
        if (fields >> number >> name && number == major)
            names.push_back(name);
    }
    return names;
}

} // namespace

bool isSerialTtyDevice(dev_t device)
{
    const unsigned maj = major(device);
    const unsigned min = minor(device);
    // Consoles and ttyS share this major, so the minor decides: 4:1 is refused, 4:64 (ttyS0) is
    // accepted. Driver names alone could not tell them apart.
    if (maj == kMajorTty)
        return min >= kFirstSerialMinor;
    if (maj == kMajorTtyAux)
        return false;
    if (maj >= kMajorPtsFirst && maj <= kMajorPtsLast)
        return true;
    // Serial drivers with majors of their own (ttyUSB, ttyACM, ttyAMA and
    // the dynamically numbered ones) register under a "tty..." name.
    for (const std::string& name : charDriverNames(maj))
        if (name.size() > 3 && name.rfind("tty", 0) == 0)
            return true;
    // Also reached when no driver name was found, so an unknown device is refused.
    return false;
}

bool isUsbPortName(std::string_view name)
{
    return startsWithNoCase(name, "USB");
}

std::optional<std::string> serialDevicePath(std::string_view name)
{
    if (!name.empty() && name.front() == '/')
        return std::string(name);
    if (!startsWithNoCase(name, "COM"))
        return std::nullopt;
    const std::string_view digits = name.substr(3);
    // Refuses "COM", "COM0", "COM01" and "COM1000" before any parsing.
    if (digits.empty() || digits.front() == '0' || digits.size() > 3)
        return std::nullopt;
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The end check refuses trailing text such as "COM1x".
    if (ec != std::errc{} || end != digits.data() + digits.size() || n < 1 || n > 256)
        return std::nullopt;
    // COM1 is ttyS0 and COM256 is ttyS255.
    return "/dev/ttyS" + std::to_string(n - 1);
}

std::optional<unsigned> baudConstant(uint32_t baud)
{
    for (const BaudEntry& e : kBauds)
        if (e.baud == baud)
            return e.speed;
    return std::nullopt;
}

SerialDevice::~SerialDevice()
{
    close();
}

SerialDevice::SerialDevice(SerialDevice&& other) noexcept : fd_(other.release()) {}

SerialDevice& SerialDevice::operator=(SerialDevice&& other) noexcept
{
    // Without this test a self-move would close the descriptor it is about to keep.
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

std::error_code SerialDevice::open(std::string_view portName, uint32_t baud)
{
    // The previous device is given up first, so after any failure the object is closed. fd_ is set
    // only once every step has succeeded; until then each error path closes the local descriptor
    // itself.
    close();
    const auto path = serialDevicePath(portName);
    if (!path)
        return std::make_error_code(std::errc::no_such_device);
    struct stat st {};
    // stat follows symbolic links, so a link is judged by the device it leads to.
    if (::stat(path->c_str(), &st) != 0)
        return lastError();
    // Opening a device can act on it (a watchdog is armed by its open alone),
    // so nothing but a serial terminal is ever opened.
    if (!S_ISCHR(st.st_mode) || !isSerialTtyDevice(st.st_rdev))
        return std::make_error_code(std::errc::inappropriate_io_control_operation);
    // Non-blocking so that opening never waits for a carrier.
    const int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return lastError();
    // The path may have been swapped between stat and open.
    const dev_t checked = st.st_rdev;
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != checked) {
        ::close(fd);
        return std::make_error_code(std::errc::inappropriate_io_control_operation);
    }
    // Locked before configuring, so a loser cannot change the settings of a line in use. The lock
    // belongs to this open of the device, so a second open within the same process is refused too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved before close, which may overwrite errno.
        const auto ec = lastError();
        ::close(fd);
        return ec;
    }
    if (const auto ec = configureRaw(fd, baud)) {
        ::close(fd);
        return ec;
    }
    // Non-blocking mode served only the open; with it cleared, reads wait as VMIN asks.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    return {};
}

// The caller must close the descriptor from now on; this object's destructor no longer will.
int SerialDevice::release()
{
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void SerialDevice::close()
{
    if (fd_ >= 0) {
        ::close(fd_);
        // Makes a repeated close harmless: the number may already belong to another file.
        fd_ = -1;
    }
}

namespace {

void systemModemLineCall(int fd, unsigned lines)
{
    // TIOCMBIC clears just the lines named in `bits` and leaves the others as they are.
    int bits = 0;
    if (lines & kModemDtr)
        bits |= TIOCM_DTR;
    if (lines & kModemRts)
        bits |= TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIC, &bits);
}

// Never null, since setModemLineCall substitutes the system call for null; clearModemLines can
// therefore call it unchecked.
std::atomic<ModemLineCall> modemLineCall{&systemModemLineCall};

} // namespace

ModemLineCall setModemLineCall(ModemLineCall call)
{
    // Passing the returned pointer back later restores the earlier call.
    return modemLineCall.exchange(call ? call : &systemModemLineCall);
}

void clearModemLines(int fd, unsigned lines)
{
    modemLineCall.load()(fd, lines);
}

void clearRts(int fd)
{
    clearModemLines(fd, kModemRts);
}

void clearDtrRts(int fd)
{
    clearModemLines(fd, kModemDtr | kModemRts);
}

void discardSerialInput(int fd)
{
    (void)::tcflush(fd, TCIFLUSH);
}

} // namespace platform
