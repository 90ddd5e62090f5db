/*
 * Runs each serial read and write as an asio operation that the calling thread drives to its end,
 * so callers see plain blocking calls. During a read, FrReadRule looks at the buffer after each
 * partial arrival and decides both when the answer is complete and how far the deadline moves.
 * Before returning, both calls cancel and drain what is left, because the operations point into
 * the caller's buffer. They share one event loop, which they restart, so they must not overlap.
 */
#include "link/PortExchRS.h"

#include <algorithm>
#include <sstream>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/serial_port.hpp>

#include "common/Logger.h"
#include "platform/SerialDevice.h"

namespace lumo::trexch {
namespace {

constexpr uint8_t kStx = 0x02;
constexpr uint8_t kEnq = 0x05;
constexpr uint8_t kAck = 0x06;

std::string threadId()
{
    std::ostringstream os;
    os << std::this_thread::get_id();
    return os.str();
}

}  // namespace

// ---------------------------------------------------------------------------
// FrReadRule

FrReadRule::FrReadRule(const uint8_t* buf, size_t size, time_point deadline,
                       const PortClock& clock, bool trace)
    : FrReadRule(buf, size, deadline, clock, trace, clock.now() + clock.span(kPortTimes.readGlobal))
{
}

FrReadRule::FrReadRule(const uint8_t* buf, size_t size, time_point deadline,
                       const PortClock& clock, bool trace, time_point limit)
    : buf_(buf),
      size_(size),
      globalDeadline_(limit),
      clock_(clock),
      trace_(trace)
{
    deadline_ = std::min(deadline, globalDeadline_);
}

// Serves as the completion condition of async_read: asio calls it before the first byte and after
// each partial read, and takes the result as the most bytes to read next, with 0 ending the read.
// STX is looked for first, so 0x05 and 0x06 bytes that come with or after it no longer act as
// signals.
size_t FrReadRule::next(const std::error_code& error, size_t n)
{
    if (error)
        return 0;
    if (n == 0)
        return size_;
    // Only the bytes added since the last call are searched, so one 0x06 extends the deadline once
    // and not again on every later arrival.
    const uint8_t* chunk = buf_ + previous_;
    const uint8_t* end = buf_ + n;
    const bool hasStx = std::find(chunk, end, kStx) != end;
    const bool hasAck = std::find(chunk, end, kAck) != end;
    const bool hasEnq = std::find(chunk, end, kEnq) != end;

    if (!stx_ && hasStx) {
        deadline_ = std::min(clock_.now() + clock_.span(kPortTimes.frameRest), globalDeadline_);
        stx_ = true;
        if (trace_)
            LogLine(LogTimestamp(), "PortExchRS::ReadFunc()::fr_completion_condition() timeout set 1s");
    }
    if ((!stx_ && hasEnq) || stop_) {
        // Remembered across calls, since the status byte may arrive alone: 05 gives n = 1 and an
        // empty search range, so the read goes on; 05 31 gives n = 2, finds 05 before the last
        // byte and returns 0.
        stop_ = true;
        // The stop signal counts once its status byte has followed it.
        if (std::find(buf_, buf_ + n - 1, kEnq) != buf_ + n - 1)
            return 0;
    }
    if (!stx_ && hasAck) {
        deadline_ = std::min(clock_.now() + clock_.span(kPortTimes.workingExtend), globalDeadline_);
        if (trace_)
            LogLine(LogTimestamp(), "PortExchRS::ReadFunc()::fr_completion_condition() timeout up 300ms");
    }
    if (stx_ && holdsFrame(n))
        return 0;
    previous_ = n;
    return size_ - n;
}

// Measures from the first STX, so leading 0x06 bytes are skipped. With 06 02 03 00 and three bytes
// more, i is 1, the length is 3 and n is 7, so 7 - 1 - 3 = 3 completes the frame.
bool FrReadRule::holdsFrame(size_t n)
{
    const size_t i = static_cast<size_t>(std::find(buf_, buf_ + n, kStx) - buf_);
    if (dataLeng_ == 0 && i + 2 < n)
        dataLeng_ = static_cast<uint16_t>(buf_[i + 1] | (buf_[i + 2] << 8));
    // The test for a known length comes first: it implies that STX and both length bytes are in,
    // without which the unsigned n - i - 3 could wrap round to a huge number.
    if (dataLeng_ != 0 && n - i - 3 >= dataLeng_) {
        if (trace_)
            LogLine(LogTimestamp(),
                    "PortExchRS::ReadFunc()::fr_completion_condition() RETURN 0 : recv all data, data_leng =",
                    dataLeng_);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// PortExchRS

struct PortExchRS::Io {
    // Declared before the port, which is built on it and has to be destroyed first.
    asio::io_context loop;
    asio::serial_port port{loop};

    // Cancels the port's operations and runs their completions until none
    // is left. A completion may start the next partial read of a composed
    // read; it is cancelled in the next round, so no operation of this call
    // survives into a later one (where it would write into a stale buffer).
    void cancelAll()
    {
        // A stopped loop runs no handlers, so it is restarted before polling, and again at the end
        // because poll() stops a loop that has run out of work.
        loop.restart();
        for (;;) {
            std::error_code ignored;
            port.cancel(ignored);
            if (loop.poll() == 0)
                break;
        }
        loop.restart();
    }
};

namespace {

// State of one read; handlers hold it by shared pointer, so even a
// completion delivered late could only touch the state of its own call.
struct ReadState {
    ReadState(uint8_t* buf, size_t size, PortClock::time_point deadline, const PortClock& clock,
              bool trace, PortClock::time_point limit)
        : rule(buf, size, deadline, clock, trace, limit)
    {
    }
    FrReadRule rule;
    // The completion sets either done or error; while both are false the read is still pending or
    // was cut off at the deadline.
    bool done = false;
    bool error = false;
    bool cancelledAtDeadline = false;
    int result = 0;
    size_t received = 0;
};

// A failed write leaves sent at 0, which WriteFunc reports as a time-out.
struct WriteState {
    size_t sent = 0;
};

}  // namespace

PortExchRS::PortExchRS(const std::string& name, uint32_t baudrate,
                       std::shared_ptr<const PortClock> clock)
    : PortExch(name, std::move(clock)), io_(std::make_unique<Io>()), baudrate_(baudrate)
{
    LogLine(LogTimestamp(), "PortExchRS::PortExchRS() Create with params portname =", name,
            "baudrate =", baudrate);
    platform::SerialDevice device;
    if (const std::error_code ec = device.open(name, baudrate))
        throw std::system_error(ec, "open");
    std::error_code ec;
    io_->port.assign(device.release(), ec);
    if (ec)
        throw std::system_error(ec, "open");
    try {
        io_->port.set_option(asio::serial_port::baud_rate(baudrate));
        io_->port.set_option(asio::serial_port::character_size(8));
        io_->port.set_option(asio::serial_port::stop_bits(asio::serial_port::stop_bits::one));
        io_->port.set_option(asio::serial_port::parity(asio::serial_port::parity::none));
        io_->port.set_option(asio::serial_port::flow_control(asio::serial_port::flow_control::none));
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "set_option");
    }
    platform::clearRts(io_->port.native_handle());
}

PortExchRS::~PortExchRS()
{
    LogLine(LogTimestamp(), "PortExchRS::~PortExchRS()");
    std::error_code ignored;
    io_->port.close(ignored);
}

int PortExchRS::ReadFunc(uint32_t timeout_ms, uint8_t* buf, uint32_t size)
{
    OperationScope scope(*this);
    const bool trace = tracing();
    if (trace)
        LogLine(LogTimestamp(), "PortExchRS::ReadFunc() ENTER thread_id = ", threadId());
    if (io_->loop.stopped()) {
        io_->loop.restart();
        if (trace)
            LogLine(LogTimestamp(), "PortExchRS::ReadFunc() io_service stopped, do reset");
    }
    if (buf == nullptr || size == 0) {
        if (trace)
            LogLine(LogTimestamp(), "PortExchRS::ReadFunc() error params!");
        return ERR_INVALID_ARGS;
    }
    const PortClock& c = clock();
    if (trace)
        LogLine(LogTimestamp(), "PortExchRS::ReadFunc() set timeout to =", timeout_ms, "ms");
    // The caller's time-out covers the wait for the first signal or STX; after that the rule sets
    // the deadline, and readLimit() caps both.
    auto state = std::make_shared<ReadState>(buf, size, c.now() + c.spanMs(timeout_ms), c, trace,
                                             readLimit());

    asio::async_read(
        io_->port, asio::buffer(buf, size),
        [state](const std::error_code& ec, size_t n) { return state->rule.next(ec, n); },
        [state, trace](const std::error_code& ec, size_t total) {
            if (ec) {
                if (ec == asio::error::operation_aborted && state->cancelledAtDeadline)
                    return;  // our own deadline; reported as a time-out
                state->error = true;
                // Keeps the system error readable below -1000: error 5 is returned as -1005.
                state->result = ERR_READ_ERROR - ec.value();
                if (trace)
                    LogLine(LogTimestamp(), "PortExchRS::ReadFunc()::handle_read() : RETURN : Read error =",
                            ec.message());
                return;
            }
            state->received = total;
            state->done = true;
            if (trace)
                LogLine(LogTimestamp(),
                        "PortExchRS::ReadFunc()::handle_read() : Readed data from FR, size =", total);
        });

    // The deadline is fetched anew on each turn, because a handler run in the last turn may have
    // moved it.
    while (!state->done && !state->error) {
        const auto deadline = state->rule.deadline();
        if (c.now() >= deadline)
            break;
        io_->loop.run_one_until(deadline);
        if (io_->loop.stopped() && !state->done && !state->error)
            io_->loop.restart();
    }

    // Set before cancelAll(), which runs the completion handler: the handler needs it to tell this
    // cancellation from a real error.
    state->cancelledAtDeadline = !state->done && !state->error;
    if (trace)
        LogLine(LogTimestamp(), "PortExchRS::ReadFunc() port cancel all async tasks");
    if (trace)
        LogLine(LogTimestamp(), "PortExchRS::ReadFunc() io_service polling");
    io_->cancelAll();

    // Tested first, since a read that had already finished when the deadline struck may have its
    // completion run only inside cancelAll(); its bytes are still returned.
    if (state->received > 0) {
        if (trace) {
            LogHexDump("PortExchRS::ReadFunc() return buffer - ", buf,
                       static_cast<uint32_t>(state->received));
            LogLine(LogTimestamp(), "PortExchRS::ReadFunc() RETURN recv bytes =", state->received);
        }
        return static_cast<int>(state->received);
    }
    if (state->error) {
        if (trace)
            LogLine(LogTimestamp(), "PortExchRS::ReadFunc() RETURN : ERR_READ_ERROR");
        return state->result;
    }
    return ERR_RECV_PACK_TIMEOT;
}

int PortExchRS::WriteFunc(uint32_t timeout_ms, const uint8_t* data, uint32_t count)
{
    OperationScope scope(*this);
    const bool trace = tracing();
    if (trace)
        LogLine(LogTimestamp(), "PortExchRS::WriteFunc() ENTER thread_id = ", threadId(),
                "write_count =", count);
    if (io_->loop.stopped()) {
        io_->loop.restart();
        if (trace)
            LogLine(LogTimestamp(), "PortExchRS::WriteFunc() io_service stopped, do reset");
    }
    // Checked before the line is touched, so an aborted write sends nothing and leaves pending
    // input in place.
    if (reset_request.load()) {
        if (trace)
            LogLine(LogTimestamp(),
                    "PortExchRS::WriteFunc() Found exit signal RETURN : ABORT_BY_ANOTHER_THREAD -50");
        return ABORT_BY_ANOTHER_THREAD;
    }
    if (data == nullptr || count == 0)
        return ERR_WRITE_PACK_TIMEOT;

    // No stale byte of an earlier exchange may be read as part of this answer.
    const int fd = io_->port.native_handle();
    // Has to precede the write: afterwards it could drop the first bytes of the new answer.
    platform::discardSerialInput(fd);
    platform::clearRts(fd);
    if (trace)
        LogHexDump("PortExchRS::WriteFunc() try data write, buffer = ", data, count);

    auto state = std::make_shared<WriteState>();
    // A single write, which may take fewer than count bytes; the number taken is returned, so a
    // caller has to compare it with count.
    io_->port.async_write_some(
        asio::buffer(data, count), [state, trace](const std::error_code& ec, size_t n) {
            if (ec) {
                if (trace)
                    LogLine(LogTimestamp(), "PortExchRS::WriteFunc()::write_handler() : error",
                            ec.message());
                return;
            }
            state->sent += n;
            if (trace)
                LogLine(LogTimestamp(), "PortExchRS::WriteFunc()::write_handler() : writed! ", n, "bytes");
        });

    const PortClock& c = clock();
    const auto deadline = c.now() + c.spanMs(timeout_ms);
    if (trace)
        LogLine(LogTimestamp(), "PortExchRS::WriteFunc() set timeout to =", timeout_ms, "ms");
    while (state->sent == 0 && c.now() < deadline) {
        io_->loop.run_one_until(deadline);
        if (io_->loop.stopped())
            break;  // the write has completed (or failed, which waits out nothing more)
    }
    // Ends a write still pending, since data belongs to the caller and may be gone after the
    // return.
    io_->cancelAll();

    if (state->sent > 0) {
        if (trace)
            LogLine(LogTimestamp(), "PortExchRS::WriteFunc() RETURN send_bytes count=", state->sent);
        return static_cast<int>(state->sent);
    }
    if (trace)
        LogLine(LogTimestamp(), "PortExchRS::WriteFunc() RETURN ERR_WRITE_PACK_TIMEOT -8 : Write timeout!");
    return ERR_WRITE_PACK_TIMEOT;
}

// Asks the driver for the baud rate, which throws when the device cannot be queried, and sends
// nothing on the line. The time-out is not used, and in_operation is not set.
int PortExchRS::TestPort(uint32_t)
{
    if (tracing())
        LogLine(LogTimestamp(), "PortExchRS::TestPort() ENTER thread_id = ", threadId());
    try {
        asio::serial_port::baud_rate rate;
        io_->port.get_option(rate);
        if (tracing())
            LogLine(LogTimestamp(), "PortExchRS::TestPort():: RETURN SUCCESS = 0");
        return 0;
    } catch (const std::exception& e) {
        if (tracing())
            LogLine(LogTimestamp(), "PortExchRS::TestPort():: error =", e.what(), " RETURN ERROR = -1");
        return -1;
    }
}

}  // namespace lumo::trexch
