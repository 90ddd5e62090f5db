// The serial port of an FR-family register.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "link/PortExch.h"

namespace lumo::trexch {

// Tells when one FR answer has fully arrived on a serial line. An answer is
// any number of 0x06 ("still working") bytes, then STX, a 16-bit
// little-endian length L and L more bytes; or 0x05 (the register's stop
// signal) followed by its status byte. Each 0x06 before the STX gives the
// register another 300 ms, but never past the port's global limit (60 s from
// the start of the read), so a register that keeps signalling cannot hold
// the port for ever; the STX leaves it 1 s for the rest of the frame.
// The CRC is the frame engine's business.
class FrReadRule {
public:
    using time_point = PortClock::time_point;

    // Bounded by the global read limit alone.
    FrReadRule(const uint8_t* buf, size_t size, time_point deadline, const PortClock& clock,
               bool trace);
    // `limit`: the hard end of the whole read (the port's readLimit()).
    FrReadRule(const uint8_t* buf, size_t size, time_point deadline, const PortClock& clock,
               bool trace, time_point limit);

    // `n` bytes are in the buffer so far; returns how many more may be read,
    // 0 when the answer is complete (or the read failed).
    size_t next(const std::error_code& error, size_t n);

    time_point deadline() const { return deadline_; }

private:
    bool holdsFrame(size_t n);

    const uint8_t* buf_;
    size_t size_;
    time_point deadline_;
    time_point globalDeadline_;
    const PortClock& clock_;
    bool trace_;
    bool stx_ = false;
    bool stop_ = false;
    uint16_t dataLeng_ = 0;
    size_t previous_ = 0;
};

class PortExchRS : public PortExch {
public:
    // Opens and configures the port; throws std::system_error ("open",
    // "set_option") when it cannot. The clock must run in real time.
    PortExchRS(const std::string& portname, uint32_t baudrate,
               std::shared_ptr<const PortClock> clock = PortClock::system());
    ~PortExchRS() override;

    int ReadFunc(uint32_t timeout_ms, uint8_t* buf, uint32_t size) override;
    int WriteFunc(uint32_t timeout_ms, const uint8_t* data, uint32_t count) override;
    int TestPort(uint32_t timeout_ms) override;

    uint32_t baudrate() const { return baudrate_; }

private:
    struct Io;  // the event loop and the serial port; keeps asio out of this header
    std::unique_ptr<Io> io_;
    uint32_t baudrate_;
};

}  // namespace lumo::trexch
