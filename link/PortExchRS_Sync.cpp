/*
 * Runs a serial line for as long as its device lasts: one detached thread waits for input and
 * passes it on to the read callback, while writes go out on the thread that calls WriteFunc().
 * Both use the descriptor under a shared lock, and close_handle() takes the same lock exclusively,
 * so it cannot close in mid-use. A lost device or a failed write closes the handle and raises the
 * stop flag, which ends the thread. The object has to be held by a shared pointer before start(),
 * because the thread keeps a reference to it.
 */
#include "link/PortExchRS_Sync.h"

#include "common/Logger.h"
#include "link/OwnedThread.h"
#include "link/PortExchSyncParts.h"
#include "link/VcomFrame.h"
#include "platform/SerialDevice.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace lumo::trexch {

namespace {

using port_sync::Clock;
using port_sync::from_ns;
using port_sync::to_ns;

std::system_error sys_error(int err, const char* where)
{
    return std::system_error(err, std::system_category(), where);
}

}  // namespace

std::string PortExchRS_Sync::device_path(const std::string& portname)
{
    return platform::serialDevicePath(portname).value_or(std::string());
}

std::shared_ptr<PortExchRS_Sync> PortExchRS_Sync::create(const std::string& portname, std::uint32_t baudrate,
                                                         VcomTimeScale scale)
{
    LogLine(LogTimestamp(), "PortExchRS_Sync::create() Create PortExchRS_Sync class with params portname =", portname,
            "baudrate =", baudrate);
    return std::make_shared<PortExchRS_Sync>(portname, baudrate, scale);
}

// The write clock starts at construction, so even the first write keeps the spacing.
PortExchRS_Sync::PortExchRS_Sync(const std::string& portname, std::uint32_t baudrate, VcomTimeScale scale)
    : last_write_(to_ns(Clock::now())), scale_(scale)
{
    // The platform layer decides which names are ports and opens them the one
    // accepted way: a character device, exclusive, raw 8N1, no flow control.
    platform::SerialDevice dev;
    if (const std::error_code ec = dev.open(portname, baudrate)) {
        if (ec == std::errc::invalid_argument)
            LogLine(LogTimestamp(), "PortExchRS_Sync::PortExchRS_Sync()  SetCommState()=FALSE GetLastError()=",
                    ec.value());
        throw std::system_error(ec, "open CreateFileA");
    }
    const int fd = dev.release();
    // Both line controls disabled, as the register expects: opening the
    // device raised them.
    platform::clearDtrRts(fd);
    // Reads happen only when poll reports data, so the descriptor stays
    // non-blocking and a read never holds the handle lock.
    const int flags = ::fcntl(fd, F_GETFL);
    // On failure flags is -1, with every bit set, and must not be written back.
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    fd_ = fd;
    LogLine(LogTimestamp(), "PortExchRS_Sync::PortExchRS_Sync() handle=", fd_);
}

// Takes no lock and stops no thread: a running worker holds a reference, so the destructor can
// start only once its body has ended.
PortExchRS_Sync::~PortExchRS_Sync()
{
    LogLine(LogTimestamp(), "PortExchRS_Sync::~PortExchRS_Sync() ENTER");
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    LogLine(LogTimestamp(), "PortExchRS_Sync::~PortExchRS_Sync() EXIT");
}

void PortExchRS_Sync::set_last_write_time(TimePoint t) { last_write_.store(to_ns(t)); }

void PortExchRS_Sync::set_readcb(ReadCb cb)
{
    LogLine(LogTimestamp(), "PortExchRS_Sync::set_readcb()");
    port_sync::replace_readcb(cb_mutex_, readcb_, std::move(cb));
}

void PortExchRS_Sync::close_handle()
{
    // Waits for current readers and writers to let go; a caller that still held the lock shared
    // would deadlock.
    std::unique_lock<std::shared_mutex> lock(handle_lock_);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool PortExchRS_Sync::device_gone(int& err)
{
    // Caller holds the handle lock shared.
    if (fd_ < 0) {
        err = EBADF;
        return true;
    }
    pollfd p{fd_, 0, 0};  // hang-up and errors are reported whatever is asked
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        err = (p.revents & POLLNVAL) ? EBADF : EIO;
        return true;
    }
    termios tio {};
    // A second probe for a device that poll() still reports as healthy; errors outside this list
    // do not count as loss.
    if (::tcgetattr(fd_, &tio) != 0 && (errno == EIO || errno == ENXIO || errno == ENODEV || errno == EBADF)) {
        err = errno;
        return true;
    }
    return false;
}

void PortExchRS_Sync::start()
{
    const OwnedThreadStartTexts texts{
        .trying = "PortExchRS_Sync::start() Try start doit_thread...",
        .refused = "PortExchRS_Sync::start() Try start thread... err = thread already work! exit"};
    if (!start_owned_thread(*this, &PortExchRS_Sync::work_, &PortExchRS_Sync::doit_thread, texts))
        return;
    LogLine(LogTimestamp(), "PortExchRS_Sync::start() start new async_read");
}

void PortExchRS_Sync::stop()
{
    LogLine(LogTimestamp(), "PortExchRS_Sync::stop() Say stop doit_thread");
    stop_.store(true);
    // No early return: the serial port's stop log shows the wait lines even
    // when its thread has already ended.
    const OwnedThreadStopTexts texts{.not_running = nullptr,
                                     .waiting = "PortExchRS_Sync::stop() wait stop",
                                     .ended = "PortExchRS_Sync::stop() work.load() return FALSE, break",
                                     .result = "PortExchRS_Sync::stop() EXIT result ="};
    wait_owned_thread_end(work_, scale_(VcomTimes::kThreadStopWait), texts);
}

void PortExchRS_Sync::doit_thread()
{
    LogLine(LogTimestamp(), "PortExchRS_Sync::doit_thread() ENTER run thread");
    auto nextCheck = Clock::now() + scale_(VcomTimes::kSerialDeviceCheck);
    while (!stop_.load()) {
        try {
            ssize_t n = 0;
            bool gone = false;
            int err = 0;
            int fd = -1;
            {
                // Held through the poll, so a close may wait up to one poll period; the block ends
                // before the bytes are delivered.
                std::shared_lock<std::shared_mutex> lock(handle_lock_);
                fd = fd_;
                if (fd < 0)
                    break;  // closed by a failed write, which also set the stop flag
                // Waiting in poll instead of sleeping hands bytes over as soon as they come.
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, static_cast<int>(VcomTimes::kPollPeriod.count())) > 0) {
                    if (p.revents & POLLIN) {
                        n = ::read(fd, read_buffer_.data(), read_buffer_.size());
                        if (n < 0 && errno != EAGAIN && errno != EINTR) {
                            gone = true;
                            err = errno;
                        }
                    }
                    // A hang-up counts only when nothing was read, so bytes that came in before
                    // the device went are delivered first and a later turn finds the loss.
                    if (n <= 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
                        gone = true;
                        err = err != 0 ? err : EIO;
                    }
                }
            }
            // Runs without the handle lock, so a failed write during delivery can close the handle
            // without deadlock.
            if (n > 0)
                read_handler(static_cast<std::size_t>(n));
            if (!gone && Clock::now() >= nextCheck) {
                std::shared_lock<std::shared_mutex> lock(handle_lock_);
                gone = device_gone(err);
                nextCheck = Clock::now() + scale_(VcomTimes::kSerialDeviceCheck);
            }
            if (gone) {
                LogLine(LogTimestamp(), "PortExchRS_Sync::doit_thread() handle=", fd, " not valid, last_error=", err);
                LogLine(LogTimestamp(), "PortExchRS_Sync::doit_thread()", std::strerror(err));
                close_handle();
                stop_.store(true);
            }
        } catch (const std::exception& e) {
            LogLine(LogTimestamp(), "PortExchRS_Sync::doit_thread() Exception=", e.what());
            // Keeps an exception that recurs on each turn from spinning the loop.
            std::this_thread::sleep_for(VcomTimes::kPollPeriod);
        } catch (...) {
            LogLine(LogTimestamp(), "PortExchRS_Sync::doit_thread() Exception= unknown");
            std::this_thread::sleep_for(VcomTimes::kPollPeriod);
        }
    }
    LogLine(LogTimestamp(), "PortExchRS_Sync::doit_thread() EXIT thread");
    // Comes last, since wait_owned_thread_end() takes the cleared flag as the end of the thread.
    work_.store(false);
}

void PortExchRS_Sync::read_handler(std::size_t n)
{
    // The buffer is filled again by the next read, which starts only after this call has returned.
    port_sync::deliver_read(cb_mutex_, readcb_, "PortExchRS_Sync", read_buffer_.data(), n);
}

// Writes on the caller's thread, whatever the log line says, and blocks it for the spacing and the
// write itself. A standard exception goes no further than here: it closes the port and ends the
// reading thread, and the caller gets no result.
void PortExchRS_Sync::WriteFunc(ByteChunk chunk)
{
    LogLine(LogTimestamp(), "PortExchRS_Sync::WriteFunc() Post message to doit_thread, message_size =", chunk.len);
    try {
        write_post(chunk);
    } catch (const std::exception& e) {
        LogLine(LogTimestamp(), "PortExchRS_Sync::WriteFunc():: error =", e.what());
        // Unwinding has already released the shared lock of write_post(), which this call needs
        // exclusively.
        close_handle();
        stop_.store(true);
    }
}

void PortExchRS_Sync::write_post(const ByteChunk& chunk)
{
    // Held through the sleep, so that writers queue up and each keeps its distance from the one
    // before.
    std::lock_guard<std::mutex> writeLock(write_mutex_);
    // With a spacing S and the last write stamped 0.4 S ago, this sleeps 0.6 S; after a longer
    // pause it returns at once. The new stamp is taken before the bytes go out, so the spacing
    // runs from start to start.
    std::this_thread::sleep_until(from_ns(last_write_.load()) + scale_(VcomTimes::kWriteSpacing));
    last_write_.store(to_ns(Clock::now()));
    const std::uint32_t len = chunk.is_null() ? 0 : chunk.len;
    LogLine(LogTimestamp(), "PortExchRS_Sync::write_post() : data_leng =", len);
    vcom_trace_frame("PortExchRS_Sync::write_post() : data =", chunk.bytes(), len);

    // Locked only after the sleep, so the spacing does not delay a close; being shared, it lets
    // reading go on meanwhile.
    std::shared_lock<std::shared_mutex> lock(handle_lock_);
    if (fd_ < 0)
        return;
    // The write is bounded like the register's own serial time-outs.
    const auto deadline = Clock::now() + VcomTimes::kSerialWriteBase + VcomTimes::kSerialWritePerByte * len;
    std::uint32_t written = 0;
    while (written < len) {
        const ssize_t n = ::write(fd_, chunk.bytes() + written, len - written);
        if (n > 0) {
            written += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            // Saved at once, because logging may change errno.
            const int err = errno;
            LogLine(LogTimestamp(), "PortExchRS_Sync::write_post() last_error=", err);
            throw sys_error(err, "WriteFile");
        }
        // Whole milliseconds: with 0.9 ms left this gives 0 and the write ends short.
        const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        // Waits for room in the output queue, at most until the deadline. The result is not
        // needed, as the loop tries the write again and recounts the time.
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
    ::tcdrain(fd_);
    // A short write is only logged: the port stays open and the caller is not told.
    if (written != len)
        LogLine(LogTimestamp(), "PortExchRS_Sync::write_post() NOT ALL DATA HAS BE WRITTEN!");
    else
        LogLine(LogTimestamp(), "PortExchRS_Sync::write_post() all data has be written");
}

int PortExchRS_Sync::TestPort()
{
    LogLine(LogTimestamp(), "PortExchRS_Sync::TestPort() ENTER thread_id =", std::this_thread::get_id());
    std::shared_lock<std::shared_mutex> lock(handle_lock_);
    if (fd_ < 0) {
        LogLine(LogTimestamp(), "PortExchRS_Sync::TestPort() port disappeared  RETURN ERROR = -1");
        return -1;
    }
    int err = 0;
    // Only reports the loss; closing the handle is left to the thread's own check.
    if (device_gone(err)) {
        LogLine(LogTimestamp(), "PortExchRS_Sync::TestPort() last_error=", err);
        LogLine(LogTimestamp(), "PortExchRS_Sync::TestPort():: error =",
                std::string("GetDevicePowerState: ") + std::strerror(err), " RETURN ERROR = -1");
        return -1;
    }
    LogLine(LogTimestamp(), "PortExchRS_Sync::TestPort():: RETURN SUCCESS = 0");
    return 0;
}

}  // namespace lumo::trexch
