/*
 * Checks how port names become device paths, and how a serial device is opened, locked and
 * refused, using pseudo-terminals in place of hardware. The name tests call free functions with a
 * table of cases. The device tests create a PtyPeer, open its slave path through SerialDevice and
 * then inspect the descriptor or pass bytes between the two ends. The peer has to exist before
 * open, because it supplies the path. Error results are compared with std::errc values, and a
 * result that converts to false means success.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/SerialDevice.h"
#include "tests/frlink/PtyPeer.h"

namespace {

// An empty path means that the name leads to no device file; usb is checked separately, so USB
// names expect no path and true.
struct NameCase {
    const char* name;
    std::optional<std::string> path;
    bool usb;
};

TEST(FrlinkSerialNames, MapsPortNamesToDevices)
{
    // COMn maps to ttyS(n-1): COM1 gives ttyS0 and COM256 gives ttyS255, while COM257 is out of
    // range. Case does not matter in the prefix, leading zeros and trailing characters are
    // refused, and paths under /dev/ come back with their case kept.
    const NameCase cases[] = {
        {"COM1", "/dev/ttyS0", false},
        {"com3", "/dev/ttyS2", false},
        {"Com256", "/dev/ttyS255", false},
        {"COM257", std::nullopt, false},
        {"COM0", std::nullopt, false},
        {"COM01", std::nullopt, false},
        {"COM", std::nullopt, false},
        {"COM1x", std::nullopt, false},
        {"COM-1", std::nullopt, false},
        {"/dev/ttyUSB0", "/dev/ttyUSB0", false},
        {"/dev/ttyACM0", "/dev/ttyACM0", false},
        {"/dev/MixedCase", "/dev/MixedCase", false},
        {"ttyS0", std::nullopt, false},
        {"../etc/passwd", std::nullopt, false},
        {"\\\\.\\COM3", std::nullopt, false},
        {"USB1", std::nullopt, true},
        {"usb", std::nullopt, true},
        {"uSb2", std::nullopt, true},
        {"", std::nullopt, false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::serialDevicePath(c.name), c.path);
        EXPECT_EQ(platform::isUsbPortName(c.name), c.usb);
    }
}

TEST(FrlinkSerialDevice, OpensPseudoTerminalRawAndExclusive)
{
    frlinktest::PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    platform::SerialDevice dev;
    ASSERT_FALSE(dev.open(peer.slavePath(), 115200));
    ASSERT_TRUE(dev.isOpen());

    termios tio{};
    ASSERT_EQ(tcgetattr(dev.fd(), &tio), 0);
    // CSIZE is a mask of several bits, so the test needs equality: CS7 would also give a non-zero
    // result.
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    EXPECT_NE(tio.c_cflag & CREAD, 0u);
    // With these flags on, 0x11 and 0x13 would act as flow control and CR or LF would be changed
    // or dropped.
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR), 0u);
    // ICANON would hold input back until a line ends, ECHO would send it back to the peer, and
    // ISIG would turn bytes such as 0x03 into signals.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200));

    // The lock keeps a second opener off the line.
    platform::SerialDevice second;
    EXPECT_EQ(second.open(peer.slavePath(), 9600), std::errc::operation_would_block);
    dev.close();
    // Succeeds only if close released the lock and the refused attempt left the second object
    // usable.
    EXPECT_FALSE(second.open(peer.slavePath(), 9600));
}

TEST(FrlinkSerialDevice, ControlBytesPassUnchanged)
{
    frlinktest::PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    platform::SerialDevice dev;
    ASSERT_FALSE(dev.open(peer.slavePath(), 9600));
    // Values a terminal in its default mode may act on, such as 0x03 (interrupt), 0x04 (end of
    // file), 0x11 and 0x13 (flow control) and 0x7F (erase), plus both extremes 0x00 and 0xFF.
    const frlinktest::Bytes bytes{0x03, 0x0A, 0x0D, 0x11, 0x13, 0x7F, 0x00, 0xFF, 0x1A, 0x04};
    peer.write(bytes);
    frlinktest::Bytes got(bytes.size());
    size_t n = 0;
    // A read may return fewer bytes than asked for, so they are gathered piece by piece; a result
    // of 0 or less fails the test instead of looping on.
    while (n < got.size()) {
        const ssize_t r = ::read(dev.fd(), got.data() + n, got.size() - n);
        ASSERT_GT(r, 0);
        n += static_cast<size_t>(r);
    }
    EXPECT_EQ(got, bytes);
    ASSERT_EQ(::write(dev.fd(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Output processing would show up here, for instance as 0x0A arriving as 0x0D 0x0A.
    EXPECT_EQ(peer.read(std::chrono::seconds(2), bytes.size()), bytes);
}

TEST(FrlinkSerialDevice, RefusesWhatIsNotASerialDevice)
{
    // A writable array, because mkstemp replaces the X characters in place.
    char path[] = "/tmp/frlink-notadevXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    platform::SerialDevice dev;
    EXPECT_EQ(dev.open(path, 9600), std::errc::inappropriate_io_control_operation);
    EXPECT_FALSE(dev.isOpen());
    std::remove(path);

    // Three different failures: a path that exists but is no terminal, a name that maps to no
    // device, and a device path with nothing behind it.
    EXPECT_EQ(dev.open("/tmp", 9600), std::errc::inappropriate_io_control_operation);
    EXPECT_EQ(dev.open("NOTAPORT", 9600), std::errc::no_such_device);
    EXPECT_EQ(dev.open("/dev/frlink-missing-device", 9600), std::errc::no_such_file_or_directory);
}

TEST(FrlinkSerialDevice, OnlySerialTerminalsCountAsPorts)
{
    frlinktest::PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    struct stat st {};
    ASSERT_EQ(::stat(peer.slavePath().c_str(), &st), 0);
    // st_rdev is the device the node stands for; st_dev would be the file system that holds the
    // node.
    EXPECT_TRUE(platform::isSerialTtyDevice(st.st_rdev)) << "a pseudo-terminal slave";

    struct DeviceCase {
        const char* what;
        dev_t device;
        bool port;
    };
    // The major number alone does not decide: under major 4, minor 1 is a virtual console and
    // refused, while minors 64 and 255 are serial lines. Majors 136 and 143 are the two ends of
    // the Linux range for pseudo-terminal slaves.
    const DeviceCase cases[] = {
        {"/dev/null", makedev(1, 3), false},     {"/dev/zero", makedev(1, 5), false},
        {"/dev/mem", makedev(1, 1), false},      {"watchdog", makedev(10, 130), false},
        {"/dev/tty1", makedev(4, 1), false},     {"/dev/ttyS0", makedev(4, 64), true},
        {"/dev/ttyS191", makedev(4, 255), true}, {"/dev/tty", makedev(5, 0), false},
        {"/dev/console", makedev(5, 1), false},  {"/dev/ptmx", makedev(5, 2), false},
        {"/dev/pts/0", makedev(136, 0), true},   {"/dev/pts/2000", makedev(143, 0), true},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::isSerialTtyDevice(c.device), c.port);
    }
    platform::SerialDevice dev;
    // The same rule seen through open. On Linux /dev/ptmx answers terminal calls, so a tcgetattr
    // check alone would let it through.
    EXPECT_EQ(dev.open("/dev/null", 9600), std::errc::inappropriate_io_control_operation);
    EXPECT_EQ(dev.open("/dev/ptmx", 9600), std::errc::inappropriate_io_control_operation);
    EXPECT_FALSE(dev.isOpen());
}

TEST(FrlinkSerialDevice, RefusesUnknownBaudRate)
{
    frlinktest::PtyPeer peer;
    ASSERT_TRUE(peer.ok());
    platform::SerialDevice dev;
    // No termios speed constant exists for 12345, so the open has to fail rather than settle for a
    // nearby rate.
    EXPECT_EQ(dev.open(peer.slavePath(), 12345), std::errc::invalid_argument);
    EXPECT_FALSE(dev.isOpen());
}

}  // namespace
