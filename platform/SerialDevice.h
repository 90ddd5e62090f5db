#pragma once
// Serial devices on this platform: which device a configured port name
// selects, and opening it the one way the suite accepts (a character device,
// no controlling terminal, held exclusively, raw 8N1 without flow control).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/types.h>

namespace platform {

// True for names that select the USB port: "USB" in any letter case first.
bool isUsbPortName(std::string_view name);

// The device file a serial port name selects: "COMn" (n from 1 to 256, any
// letter case) is /dev/ttyS<n-1>; an absolute path names the device as it is
// (never case-changed). Anything else selects no device.
std::optional<std::string> serialDevicePath(std::string_view name);

// True for the device number of a serial terminal: a serial port (ttyS and
// the drivers registered under a "tty..." name, ttyUSB and ttyACM among
// them) or a pseudo-terminal slave. Consoles, /dev/tty, /dev/ptmx and every
// other character device are not.
bool isSerialTtyDevice(dev_t device);

// An open serial device. Only serial terminals (isSerialTtyDevice) are opened; the exclusive
// lock keeps a second driver (or a second holder) off a register's line.
class SerialDevice {
public:
    SerialDevice() = default;
    ~SerialDevice();
    SerialDevice(SerialDevice&& other) noexcept;
    SerialDevice& operator=(SerialDevice&& other) noexcept;
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    // Opens the device a port name selects and sets raw 8N1 at `baud`.
    // Errors: ENODEV for a name that selects no device, ENOTTY for a file
    // that is not a serial terminal (checked before the device is opened), EWOULDBLOCK when another process holds
    // the device, EINVAL for a baud rate the platform lacks, and the system's
    // errors of open and the terminal calls.
    std::error_code open(std::string_view portName, uint32_t baud);

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Hands the descriptor (and its lock) over to another owner.
    int release();
    void close();

private:
    int fd_ = -1;
};

// The terminal speed constant of a baud rate; nullopt when there is none.
std::optional<unsigned> baudConstant(uint32_t baud);

// Modem control lines a port may lower.
enum ModemLine : unsigned { kModemDtr = 1u << 0, kModemRts = 1u << 1 };

// Lowers the given modem lines (a mask of ModemLine). Pseudo-terminals have
// no modem lines; that is not an error.
void clearModemLines(int fd, unsigned lines);
// Lowers RTS.
void clearRts(int fd);
// Lowers DTR and RTS: a register or adapter that reacts to DTR must see the
// line disabled, and Linux raises both when a device is opened.
void clearDtrRts(int fd);

// The one call that reaches the modem lines, replaceable so that tests can
// see what a port lowers (a pseudo-terminal has none to look at). Returns the
// call it replaces; null restores the system's.
using ModemLineCall = void (*)(int fd, unsigned lines);
ModemLineCall setModemLineCall(ModemLineCall call);
// Drops whatever the driver holds in the receive queue. The transmit queue
// is left alone: it may hold the rest of a frame written in pieces.
void discardSerialInput(int fd);

} // namespace platform
