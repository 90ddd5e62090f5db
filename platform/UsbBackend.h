#pragma once
// The few USB calls the FR register's USB port makes, behind an interface so
// that tests can script a register. The production implementation over
// libusb-1.0 lives with the port (link/PortExchUSB.cpp), which links libusb.
// Results follow libusb: 0 or a byte count on success, a negative libusb
// error code on failure.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

struct UsbDeviceInfo {
    bool descriptorOk = false;  // false: the device descriptor could not be read
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint8_t bus = 0;
    uint8_t address = 0;
};

class UsbBackend {
public:
    virtual ~UsbBackend() = default;

    // Starts the library; negative on failure.
    virtual int init() = 0;
    // Lists the attached devices (keeping the list until open() or exit());
    // returns their count, or a negative error.
    virtual int listDevices(std::vector<UsbDeviceInfo>& devices) = 0;
    // Opens the device at `position` of the last list and drops the list.
    virtual int open(size_t position) = 0;
    // Claims an interface of the open device, detaching a kernel driver
    // that holds it.
    virtual int claimInterface(int interfaceNumber) = 0;
    virtual int releaseInterface(int interfaceNumber) = 0;
    // Vendor control request, device to host; returns the bytes received.
    virtual int controlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                          uint8_t* data, uint16_t length, unsigned timeoutMs) = 0;
    // Bulk transfer; `transferred` receives the bytes moved.
    virtual int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int& transferred,
                             unsigned timeoutMs) = 0;
    // Closes the open device, if any.
    virtual void close() = 0;
    // Ends the library's use (after close()).
    virtual void exit() = 0;
};

} // namespace platform
