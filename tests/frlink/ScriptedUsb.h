// A scripted USB register behind the port's backend interface. The test
// keeps the shared script and the port owns the backend; the register's
// answers are functions of the simulated clock, so phases, time-outs and the
// 60 s limit run exactly and instantly.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "platform/UsbBackend.h"

namespace frlinktest {

// Shared by the test and the backend: the fields up to bulkOutShort are answers to set beforehand,
// the rest records what the port did. Nothing here locks, so change it only while no other thread
// uses the port.
struct UsbScript {
    int initResult = 0;
    std::vector<platform::UsbDeviceInfo> devices;
    int listError = 0;  // non-zero: listing fails with it
    int openResult = 0;
    int claimResult = 0;

    // Answers of the register; defaults: done, no answer, nothing to read.
    std::function<int(std::array<uint8_t, 2>&)> status = [](std::array<uint8_t, 2>& s) {
        // The result 2 is the number of bytes delivered, the same as the length controlIn insists
        // on.
        s = {0x00, 0x00};
        return 2;
    };
    std::function<int(uint16_t&)> answerLength = [](uint16_t& n) {
        n = 0;
        return 2;
    };
    // The third argument takes the byte count, while the returned int is the result code: 0 with a
    // count of 0 is a successful but empty read.
    std::function<int(uint8_t*, int, int&)> bulkIn = [](uint8_t*, int, int& t) {
        t = 0;
        return 0;
    };
    int continueResult = 2;
    int bulkOutResult = 0;
    // Must not exceed the length of the transfer, since bulkTransfer subtracts it: 6 bytes with 2
    // unsent records the first 4.
    int bulkOutShort = 0;  // bytes left unsent

    // What happened.
    long openedPosition = -1;
    std::vector<uint8_t> continues;
    std::vector<std::vector<uint8_t>> bulkOut;
    int statusCalls = 0, lengthCalls = 0, bulkInCalls = 0;
    bool released = false, closed = false, exited = false;
    unsigned lastBulkOutTimeout = 0;
};

class ScriptedUsb : public platform::UsbBackend {
public:
    explicit ScriptedUsb(std::shared_ptr<UsbScript> s) : s_(std::move(s)) {}

    int init() override { return s_->initResult; }
    int listDevices(std::vector<platform::UsbDeviceInfo>& d) override
    {
        // The list is filled even when listError makes the call fail; on success the result is the
        // number of devices.
        d = s_->devices;
        return s_->listError != 0 ? s_->listError : static_cast<int>(d.size());
    }
    int open(size_t position) override
    {
        // Recorded on success only, so -1 means that no open has succeeded.
        if (s_->openResult == 0)
            s_->openedPosition = static_cast<long>(position);
        return s_->openResult;
    }
    int claimInterface(int) override { return s_->claimResult; }
    int releaseInterface(int) override
    {
        s_->released = true;
        return 0;
    }
    int controlIn(uint8_t type, uint8_t request, uint16_t value, uint16_t, uint8_t* data,
                  uint16_t length, unsigned) override
    {
        // In USB terms 0xC1 is device-to-host, vendor, interface. Insisting on length 2 keeps the
        // writes to data[0] and data[1] within the caller's buffer.
        if (type != 0xC1 || length != 2)
            return -1;
        if (request == 0xFE) {
            ++s_->lengthCalls;
            uint16_t n = 0;
            const int r = s_->answerLength(n);
            // Low byte first: 0x0123 becomes 0x23, 0x01.
            data[0] = static_cast<uint8_t>(n);
            data[1] = static_cast<uint8_t>(n >> 8);
            return r;
        }
        if (request != 0xFD)
            return -1;
        // Request 0xFD has two uses: a non-zero value is logged as a continue and leaves data
        // untouched, zero asks for the status.
        if (value != 0) {
            s_->continues.push_back(static_cast<uint8_t>(value));
            return s_->continueResult;
        }
        ++s_->statusCalls;
        std::array<uint8_t, 2> st{};
        const int r = s_->status(st);
        data[0] = st[0];
        data[1] = st[1];
        return r;
    }
    int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int& transferred,
                     unsigned timeoutMs) override
    {
        // Bit 7 of an endpoint address marks the IN direction; every other endpoint is handled as
        // output.
        if (endpoint == 0x81) {
            ++s_->bulkInCalls;
            return s_->bulkIn(data, length, transferred);
        }
        s_->lastBulkOutTimeout = timeoutMs;
        // Count and bytes are recorded even when bulkOutResult reports an error.
        transferred = length - s_->bulkOutShort;
        s_->bulkOut.emplace_back(data, data + transferred);
        return s_->bulkOutResult;
    }
    void close() override { s_->closed = true; }
    void exit() override { s_->exited = true; }

private:
    std::shared_ptr<UsbScript> s_;
};

inline platform::UsbDeviceInfo frDevice(uint8_t address)
{
    // Differs from otherDevice only in the two hexadecimal ids, so a search has to compare those.
    return {true, 0x0483, 0xFFF0, 1, address};
}
inline platform::UsbDeviceInfo otherDevice(uint8_t address)
{
    return {true, 0x046D, 0xC077, 1, address};
}

}  // namespace frlinktest
