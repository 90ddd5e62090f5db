/*
 * Lets a caller send or request data over the link and block until the outcome is known. Results
 * come in through the push_ methods, possibly on another thread, and land in slots that hold just
 * the latest value: answer, status, progress and action result. A transfer clears the status slot,
 * hands its request to a link callback and polls the slots until something arrives or the deadline
 * passes. NO_READY and VCOM_MSG_REPEAT lead to another attempt after a pause; other errors go
 * straight back to the caller. The protobuf variants follow the same course with serialising or
 * parsing added.
 */
#include "link/VcomPipe.h"

#include "link/VcomCore.h"
#include "link/VcomFrame.h"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <thread>

namespace lumo::trexch {

namespace {

using Clock = std::chrono::steady_clock;

std::string hex_bytes(const ByteChunk& c)
{
    std::ostringstream os;
    os << std::hex << std::setfill('0');
    for (std::uint32_t i = 0; i < c.len; ++i)
        os << std::setw(2) << static_cast<unsigned>(c.bytes()[i]) << ' ';
    return os.str();
}

// Serialises what the message holds. A message that lacks a required field
// is written all the same (partial serialisation; the checked form aborts
// debug builds) and reported as not complete: the register's answer decides.
// False only when nothing could be written.
bool serialize(const google::protobuf::Message& msg, ByteChunk& out, std::size_t size, bool& complete)
{
    // Must be asked separately, because partial serialisation does not report absent required
    // fields.
    complete = msg.IsInitialized();
    // The protobuf call takes its size as an int, so anything larger has to be refused before the
    // cast.
    if (size > INT_MAX)
        return false;
    try {
        return msg.SerializePartialToArray(out.bytes(), static_cast<int>(size));
    } catch (...) {
        return false;
    }
}

// Only these two results ask for another attempt. A time-out is not among them and ends the
// transfer.
bool is_retry(int result) { return result == NO_READY || result == VCOM_MSG_REPEAT; }

}  // namespace

// Each callback holds a shared reference, so the core lives at least as long as a pipe that keeps
// these callbacks. The core's registry holds its pipes in turn, so a registered pipe and its core
// keep each other alive until the pipe leaves the registry.
VcomPipe::LinkCallbacks VcomPipe::bind_core(const std::shared_ptr<VcomCore>& core)
{
    LinkCallbacks cb;
    cb.push_query = [core](std::uint16_t t, std::uint16_t cmd) { core->push_query(t, cmd); };
    cb.push_data = [core](std::uint16_t t, std::uint16_t cmd, ByteChunk d) { core->push_data(t, cmd, std::move(d)); };
    cb.push_status = [core](std::uint16_t t, std::uint8_t r) { core->push_status(t, r); };
    cb.push_req_status = [core](std::uint16_t t) { core->push_req_status(t); };
    cb.push_startup = [core](std::uint16_t t, std::uint16_t v, std::uint16_t va, std::uint16_t c, std::uint16_t ps,
                             std::uint32_t to) { core->push_startup(t, v, va, c, ps, to); };
    cb.push_status_all = [core](std::uint32_t s) { core->push_status_all(static_cast<std::uint8_t>(s)); };
    return cb;
}

VcomPipe::VcomPipe(std::uint16_t type, LinkCallbacks callbacks, VcomTimeScale scale)
    : type_(type), link_(std::move(callbacks)), scale_(scale)
{
}

VcomPipe::~VcomPipe() = default;

const char* VcomPipe::result_text(int code)
{
    // The pipe's own codes are matched first; what remains and is not negative is a status from
    // the register and takes its text from the link table.
    switch (code) {
    case kOk: return "Канал: Успешное выполнение";
    case kTimeout: return "Канал: Таймаут";
    case kBusy: return "Канал: Занят";
    case kParseError: return "Канал: Ошибка парсера";
    case kAborted: return "Канал: Операция прервана хостом";
    default: break;
    }
    if (code < 0)
        return "Канал: Неизвестная ошибка";
    return vcom_status_text(static_cast<std::uint8_t>(code & 0xFF));
}

// --- slots -------------------------------------------------------------------

void VcomPipe::push_data(ByteChunk data, std::uint16_t cmd)
{
    LogLine(LogTimestamp(), "VcomPipe::push_data() new data! cmd =", cmd);
    // Data and command change under one lock, so wait_answer cannot pair the bytes of one transfer
    // with the command of another. An answer not yet picked up is replaced.
    std::lock_guard<std::mutex> lock(answer_mutex_);
    answer_ = std::move(data);
    answer_cmd_.store(cmd);
}

void VcomPipe::push_status(int result)
{
    LogLine(LogTimestamp(), "VcomPipe::push_status() result =", result, result_text(result));
    // One slot without a queue: a later status overwrites one that no wait has taken yet.
    status_.store(result);
}

void VcomPipe::push_startup(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint32_t)
{
    LogLine(LogTimestamp(), "VcomPipe::push_startup() INVOKE EMPTY FUNCTION!");
}

void VcomPipe::push_progress(std::uint32_t left)
{
    LogLine(LogTimestamp(), "VcomPipe::push_progress() left_packs =", left);
    // The number of packs left goes only to the log. What counts is that something moved, which
    // extend_deadline reads and clears.
    progress_.store(true);
}

// --- action result -------------------------------------------------------------

void VcomPipe::push_action_result(ByteChunk data, bool in_progress)
{
    LogLine(LogTimestamp(), "VcomPipe::push_action_result() new data!");
    // Data and flag are set together, so a reader does not see the end of the operation without
    // the data that came with it.
    std::lock_guard<std::mutex> lock(action_mutex_);
    action_ = std::move(data);
    action_in_progress_ = in_progress;
}

// Polls for a non-empty result. On a time-out it returns false with in_progress true; when the
// operation has ended without data it returns false with in_progress false. A time-out of 0
// returns before the slot is looked at.
bool VcomPipe::get_action_result(ByteChunk& out, std::uint32_t timeout_ms, bool& in_progress)
{
    const auto deadline = Clock::now() + scale_(Millis(timeout_ms));
    bool flag = true;
    for (bool first = true;; first = false) {
        if (!first)
            std::this_thread::sleep_for(VcomTimes::kPollPeriod);  // not a busy spin
        // A false flag is acted on one pass after it was read, so a last result that arrives with
        // in_progress false is still returned as true below.
        if (Clock::now() >= deadline || !flag) {
            LogLine(LogTimestamp(), "VcomPipe::get_action_result() RETURN FALSE, in_progress =", flag ? "TRUE" : "FALSE");
            in_progress = flag;
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(action_mutex_);
            // Taking the result empties the slot, so each one is delivered once. Note that out is
            // overwritten on every pass, also when there is nothing to take.
            out = std::move(action_);
            action_.reset();
            flag = action_in_progress_;
        }
        if (!out.is_null() && out.len > 0) {
            LogLine(LogTimestamp(), "VcomPipe::get_action_result() RETURN TRUE");
            in_progress = flag;
            return true;
        }
    }
}

// --- waits -----------------------------------------------------------------------

void VcomPipe::extend_deadline(Clock::time_point& deadline, std::uint32_t extension_ms)
{
    // The exchange comes first, so the progress mark is used up even when the caller allows no
    // extension.
    if (!progress_.exchange(false) || extension_ms == 0)
        return;
    // The extension counts from now and can only move the deadline later. With 100 ms left and an
    // extension of 300, 300 ms remain; with 1000 ms left nothing changes.
    const auto candidate = Clock::now() + scale_(Millis(extension_ms));
    if (candidate > deadline)
        deadline = candidate;
}

// Waits for an answer to cmd, or for an error status in its place. The answer slot is looked at
// first, so data that has arrived wins over a status. On success out holds the payload.
int VcomPipe::wait_answer(ByteChunk& out, std::uint16_t cmd, std::uint32_t timeout_ms, std::uint32_t extension_ms)
{
    int result = kTimeout;
    auto deadline = Clock::now() + scale_(Millis(timeout_ms));
    LogLine(LogTimestamp(), "VcomPipe::wait_answer() Wait answer ms =", timeout_ms);
    while (Clock::now() < deadline) {
        extend_deadline(deadline, extension_ms);
        std::unique_lock<std::mutex> lock(answer_mutex_);
        if (!answer_.is_null()) {
            out = std::move(answer_);
            answer_.reset();
            LogLine(LogTimestamp(), "VcomPipe::wait_answer() GET IT data! : data_leng =", out.len);
            if (out.len < 512) {
                if (type_ == VCOM_PIPE_PB_FILE_CFG)  // store images may hold passwords
                    vcom_trace_detailed("VcomPipe::wait_answer() GET IT data! : data =", out.bytes(), out.len);
                else
                    LogLine(LogTimestamp(), "VcomPipe::wait_answer() GET IT data! : data =", hex_bytes(out));
            }
            // Read while the lock is still held, so that it belongs to the data just taken.
            const std::uint16_t got = answer_cmd_.load();
            lock.unlock();
            if (got == cmd) {
                result = kOk;
                break;
            }
            LogLine(LogTimestamp(), "VcomPipe::wait_answer() WRONG CMD, skip pack");
            // An answer to another command is dropped, not put back, and the wait goes on under
            // the same deadline.
            out.reset();
            std::this_thread::sleep_for(VcomTimes::kPollPeriod);
            continue;
        }
        const int st = status_.load();
        // kOk says only that the request was accepted; the data is still to come, so the wait
        // continues.
        if (st == kOk || st == kNoStatus) {
            // push_data needs this lock to deliver, so it must not be held during the sleep.
            lock.unlock();
            std::this_thread::sleep_for(VcomTimes::kPollPeriod);
            continue;
        }
        LogLine(LogTimestamp(), "VcomPipe::wait_answer() status != 0, status =", st);
        // Clears the error so that a later wait does not take it for its own.
        status_.store(kNoStatus);
        result = st;
        break;
    }
    if (result == kOk)
        LogLine(LogTimestamp(), "VcomPipe::wait_answer() GET IT data!");
    else if (result == kTimeout)
        LogLine(LogTimestamp(), "VcomPipe::wait_answer() TIMEOUT!");
    else if (result > 0)
        LogLine(LogTimestamp(), "VcomPipe::wait_answer() GET ERROR", result_text(result));
    return result;
}

// Turns a relative time-out into a deadline and scales it on the way; wait_status_until takes its
// deadline as it is.
int VcomPipe::wait_status(std::uint32_t timeout_ms, std::uint32_t extension_ms)
{
    LogLine(LogTimestamp(), "VcomPipe::wait_status() Wait status ms =", timeout_ms);
    return wait_status_until(Clock::now() + scale_(Millis(timeout_ms)), extension_ms);
}

int VcomPipe::wait_status_until(Clock::time_point deadline, std::uint32_t extension_ms)
{
    for (;;) {
        // Tested before the slot, so a deadline already past gives kTimeout even if a status is
        // waiting.
        if (Clock::now() >= deadline) {
            LogLine(LogTimestamp(), "VcomPipe::wait_status() TIMEOUT!");
            return kTimeout;
        }
        extend_deadline(deadline, extension_ms);
        if (status_.load() == kNoStatus) {
            std::this_thread::sleep_for(VcomTimes::kPollPeriod);
            continue;
        }
        // Takes and clears the status in one step, so one pushed since the load above is not lost.
        // The slot may have been emptied in between, hence the second test.
        const int st = status_.exchange(kNoStatus);
        if (st == kNoStatus)
            continue;
        if (st == kOk) {
            LogLine(LogTimestamp(), "VcomPipe::wait_status() GET IT OK!");
            return kOk;
        }
        // A time-out can also arrive as a pushed status; it ends the wait just like the deadline.
        if (st == kTimeout) {
            LogLine(LogTimestamp(), "VcomPipe::wait_status() TIMEOUT!");
            return kTimeout;
        }
        if (st > 0)
            LogLine(LogTimestamp(), "VcomPipe::wait_status() GET ERROR", result_text(st));
        return st;
    }
}

// --- transfers ---------------------------------------------------------------------

Millis VcomPipe::send_pause(int attempt) const
{
    // The pause shrinks from attempt to attempt: the first waits kRetryAttempts steps, the last a
    // single one.
    return scale_(VcomTimes::kSendRetryStep * (VcomTimes::kRetryAttempts + 1 - attempt));
}

Millis VcomPipe::get_pause() const { return scale_(VcomTimes::kGetRetryPause); }

int VcomPipe::SendData(ByteChunk data, std::uint16_t cmd, std::uint32_t timeout_ms, std::uint32_t extension_ms)
{
    for (int attempt = 1; attempt <= VcomTimes::kRetryAttempts; ++attempt) {
        // Must come before the push. A status left from an earlier transfer would end the wait at
        // once, and clearing afterwards could wipe out a quick reply.
        status_.store(kNoStatus);
        // The chunk is not moved, because a retry sends it again.
        link_.push_data(type_, cmd, data);
        const int result = wait_status(timeout_ms, extension_ms);
        if (result == kOk) {
            LogLine(LogTimestamp(), "VcomPipe::SendData() Get it OK");
            return kOk;
        }
        if (!is_retry(result))
            return result;
        std::this_thread::sleep_for(send_pause(attempt));
    }
    return kBusy;
}

// Sends a protobuf message with the same retries as SendData. The optional deadline is an absolute
// time shared by all attempts: none starts after it, and no status wait runs beyond it.
int VcomPipe::send_message(const google::protobuf::Message& request, std::uint16_t cmd,
                           std::optional<Clock::time_point> deadline)
{
    const auto timeout = static_cast<std::uint32_t>(VcomTimes::kSendDataTimeout.count());
    for (int attempt = 1; attempt <= VcomTimes::kRetryAttempts; ++attempt) {
        if (deadline && Clock::now() >= *deadline)
            return kTimeout;
        if (Logger::Get().HasChannel(1))
            LogLine(LogTimestamp(), "VcomPipe::SendData() [", cmd, "] PARAMS\n" + vcom_pb_text(request));
        status_.store(kNoStatus);
        const std::size_t size = request.ByteSizeLong();
        ByteChunk payload = ByteChunk::allocate(static_cast<std::uint32_t>(size));
        bool complete = true;
        // A message lacking required fields is logged and sent all the same; only one that could
        // not be written ends the call.
        const bool written = serialize(request, payload, size, complete);
        if (!written || !complete)
            LogLine(LogTimestamp(), "Protobuffer SerializeToArray ERROR");
        if (!written)
            return kParseError;  // beyond what a message may hold: nothing to send
        link_.push_data(type_, cmd, payload);
        const Clock::time_point own = Clock::now() + scale_(Millis(timeout));
        // The earlier limit wins: with 800 ms left to the caller's deadline and a longer time-out
        // of its own, the attempt waits 800 ms. Only the own time-out is scaled. The extension of
        // 0 means progress does not prolong the wait.
        const int result = deadline ? wait_status_until(std::min(own, *deadline), 0) : wait_status(timeout, 0);
        if (result == kOk) {
            LogLine(LogTimestamp(), "VcomPipe::SendData() Get it OK");
            return kOk;
        }
        if (!is_retry(result))
            return result;
        std::this_thread::sleep_for(send_pause(attempt));
    }
    return kBusy;
}

// Asks the register for cmd and waits for the data itself; the status slot matters here only when
// it reports an error. The extension lets a long transfer outlast the time-out as long as progress
// is reported.
int VcomPipe::GetData(ByteChunk& out, std::uint16_t cmd, std::uint32_t extension_ms)
{
    const auto timeout = static_cast<std::uint32_t>(VcomTimes::kGetDataTimeout.count());
    for (int attempt = 1; attempt <= VcomTimes::kRetryAttempts; ++attempt) {
        LogLine(LogTimestamp(), "VcomPipe::GetData() left try counter =", VcomTimes::kRetryAttempts + 1 - attempt);
        status_.store(kNoStatus);
        link_.push_query(type_, cmd);
        const int result = wait_answer(out, cmd, timeout, extension_ms);
        if (result == kOk) {
            LogLine(LogTimestamp(), "VcomPipe::recv_data() RETURN 0");
            return kOk;
        }
        if (!is_retry(result))
            return result;
        LogLine(LogTimestamp(), "VcomPipe::recv_data() get NO_READY||VCOM_MSG_REPEAT try repeat pack");
        std::this_thread::sleep_for(get_pause());
    }
    return kBusy;
}

int VcomPipe::get_message(google::protobuf::Message& answer, std::uint16_t cmd)
{
    // Passed on unscaled, since wait_answer applies the scale; scaling here too would shorten test
    // waits twice.
    const auto timeout = static_cast<std::uint32_t>(VcomTimes::kGetDataTimeout.count());
    for (int attempt = 1; attempt <= VcomTimes::kRetryAttempts; ++attempt) {
        LogLine(LogTimestamp(), "VcomPipe::GetData() left try counter =", VcomTimes::kRetryAttempts + 1 - attempt);
        status_.store(kNoStatus);
        link_.push_query(type_, cmd);
        ByteChunk payload;
        const int result = wait_answer(payload, cmd, timeout, 0);
        if (result == kOk) {
            answer.Clear();
            // Parsing also fails when a required field is absent. There is no retry for that, and
            // answer may then be partly filled, so callers should use it only after kOk.
            if (payload.len > INT_MAX || !answer.ParseFromArray(payload.bytes(), static_cast<int>(payload.len))) {
                LogLine(LogTimestamp(), "VcomPipe::GetData() RETURN -3 : Protobuf parse ERROR");
                return kParseError;
            }
            // The text is built only when the channel is on, because formatting a whole message is
            // costly; vcom_pb_text masks the secrets in it.
            if (Logger::Get().HasChannel(1)) {
                const std::string text = vcom_pb_text(answer);
                LogLine(LogTimestamp(), "VcomPipe::GetData() RETURN 0 : Protobuf -\n" + text);
                LogLine2("<< ", text);
            }
            return kOk;
        }
        if (!is_retry(result))
            return result;
        LogLine(LogTimestamp(), "VcomPipe::GetData() get NO_READY||VCOM_MSG_REPEAT try repeat pack");
        std::this_thread::sleep_for(get_pause());
    }
    return kBusy;
}

}  // namespace lumo::trexch
