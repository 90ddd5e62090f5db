// The USB port of an FR-family register (vendor 0x0483, product 0xFFF0). The
// register reports through a status request what the serial line shows as
// 0x06, 0x02 and 0x05 bytes; the answer is fetched in one bulk read once its
// length is known.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "link/PortExch.h"
#include "platform/UsbBackend.h"

namespace lumo::trexch {

// The register's vendor protocol.
struct FrUsbProtocol {
    static constexpr uint16_t vendorId = 0x0483;
    static constexpr uint16_t productId = 0xFFF0;
    static constexpr int interfaceNumber = 0;
    static constexpr uint8_t requestType = 0xC1;  // device to host, vendor, interface
    static constexpr uint8_t requestStatus = 0xFD;
    static constexpr uint8_t requestAnswerLength = 0xFE;
    static constexpr uint8_t requestContinue = 0xFD;  // value: the byte the host sends
    static constexpr uint8_t endpointOut = 0x02;
    static constexpr uint8_t endpointIn = 0x81;
    // Status byte 0 of the status request.
    static constexpr uint8_t statusDone = 0x00;
    static constexpr uint8_t statusWorking = 0x06;
    static constexpr uint8_t statusStop = 0x05;
};

// The libusb-1.0 implementation of the backend.
std::unique_ptr<platform::UsbBackend> makeLibusbBackend();

class PortExchUSB : public PortExch {
public:
    // Finds, opens and claims the n-th register (n follows "USB" in the name);
    // throws std::logic_error "Can't init libusb", "Dont found usb-devs" or
    // "Can't open needed device". Without a backend, libusb is used.
    explicit PortExchUSB(const std::string& portname,
                         std::unique_ptr<platform::UsbBackend> backend = nullptr,
                         std::shared_ptr<const PortClock> clock = PortClock::system());
    ~PortExchUSB() override;

    int ReadFunc(uint32_t timeout_ms, uint8_t* buf, uint32_t size) override;
    int WriteFunc(uint32_t timeout_ms, const uint8_t* data, uint32_t count) override;
    int TestPort(uint32_t timeout_ms) override;

    // The port's own steps; one control request each, true on success.
    bool GetStatus(uint8_t status[2]);
    bool GetAnswerLeng(uint16_t& length);
    bool SendContinue(uint8_t byte);

    // The register's position among the FR registers that a port name selects.
    static int DeviceIndex(const std::string& portname);

    const uint32_t transfer_timeout_ms;

private:
    struct ReadWindow;

    bool Open(const std::vector<platform::UsbDeviceInfo>& devices, int index);
    // The three phases of a read: status, answer length, data.
    int WaitDone(ReadWindow& window, uint8_t* buf);
    int WaitAnswerLength(ReadWindow& window, uint32_t size, uint16_t& dataLeng);
    int ReadAnswer(ReadWindow& window, uint8_t* buf, uint16_t dataLeng);

    std::unique_ptr<platform::UsbBackend> backend_;
    bool opened_ = false;
};

}  // namespace lumo::trexch
