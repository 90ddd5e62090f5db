/*
 * Carries packets between the register and a network server. The link core calls push_data, which
 * stores connection settings or queues a packet; a detached relay thread runs relay_pass,
 * exchanges the packets and posts the answers as action results. Settings, queue and action result
 * each have their own mutex, and where two are held the queue's is taken first. The OFD and OISM
 * pipes use relay_next_packet, with a new connection for each packet. Queued packets wait until
 * start_sender has run, and stop_sender ends the thread.
 */
#include "link/VcomPipeRelay.h"

#include "common/Logger.h"
#include "link/VcomMessageTimes.h"

#include <thread>

namespace lumo::trexch {

namespace {

using Clock = std::chrono::steady_clock;

const char* yes_no(bool v)
{
    return v ? "TRUE" : "FALSE";
}

}  // namespace

VcomRelayPipe::VcomRelayPipe(std::uint16_t type, LinkCallbacks callbacks, VcomTimeScale scale, RelayNames names)
    : VcomPipe(type, std::move(callbacks), scale), names_(names)
{
}

VcomRelayPipe::~VcomRelayPipe() = default;

// --- commands of the register
// --------------------------------------------------

void VcomRelayPipe::push_data(ByteChunk data, std::uint16_t cmd)
{
    LogHexDump(name("push_data() Data to ") + names_.server + " buffer - ", data.bytes(), data.len);
    const std::string server = names_.server;
    switch (cmd) {
    case kCreateConnect: {
        LogLine(LogTimestamp(), name("push_data() cmd = CMD_") + server + "_CREATE_CONNECT");
        // The pipe's own size rule is asked before parsing. A refused record leaves the stored
        // settings as they were.
        auto record = accepts(data.len) ? ConnectSettings::parse(data.bytes(), data.len) : std::nullopt;
        if (!record) {
            LogLine(LogTimestamp(), name("push_data() wrong pack size! ignore data..."));
            return;
        }
        store_record(*record);
        // Called once the record is stored and the settings lock released, so the hook can rely on
        // the new values and may lock the settings itself.
        on_settings_changed();
        return;
    }
    case kPushData: {
        LogLine(LogTimestamp(), name("push_data() cmd = CMD_") + server + "_PUSH_DATA");
        // Held until the action result is reset below. Otherwise the relay thread could take this
        // packet and post its answer first, and the reset would then wipe that answer.
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // A packet refused here leaves the action result and its in-progress flag untouched.
        if (queue_.size() >= kRelayQueueLimit) {
            LogLine(LogTimestamp(), name("push_data() too many packets waiting! ignore data..."));
            return;
        }
        queue_.push_back(std::move(data));
        // In progress from now on. An answer not yet fetched is lost: the
        // register has moved on to a new packet, and must not read the old
        // answer as the new packet's.
        std::lock_guard<std::mutex> action(action_mutex_);
        action_.reset();
        action_in_progress_ = true;
        return;
    }
    case kCloseConnect:
        LogLine(LogTimestamp(), name("push_data() cmd = CMD_") + server + "_CLOSE_CONNECT");
        on_close_connect();
        return;
    default:
        LogLine(LogTimestamp(), name("push_data() unsupported pack cmd! ignore data..."));
        return;
    }
}

void VcomRelayPipe::store_record(const ConnectSettings& record)
{
    std::lock_guard<std::mutex> lock(settings_mutex_);
    // The record replaces everything except a time-out it lacks. With 5000 stored, a short record
    // keeps 5000, while a long one with 3000 sets 3000.
    const auto keep_timeout = settings_.timeout;
    settings_ = record;
    if (!settings_.timeout)
        settings_.timeout = keep_timeout;  // a short record leaves the stored time-out
    LogLine(LogTimestamp(), name("push_data() ServerURL ="), settings_.ServerURL, "ipaddr =", settings_.ip_number(),
            "port =", settings_.port, "timeout =", settings_.timeout.value_or(0));
}

ConnectSettings VcomRelayPipe::settings_copy() const
{
    // Returns a copy, so the caller can resolve and connect without holding the lock against
    // push_data.
    std::lock_guard<std::mutex> lock(settings_mutex_);
    return settings_;
}

ConnectSettings VcomRelayPipe::settings() const
{
    return settings_copy();
}

void VcomRelayPipe::update_settings(const std::function<void(ConnectSettings&)>& change)
{
    // The change runs under the settings lock, which is not recursive: it must not call settings()
    // or settings_copy().
    std::lock_guard<std::mutex> lock(settings_mutex_);
    change(settings_);
}

bool VcomRelayPipe::answer_waiting()
{
    std::lock_guard<std::mutex> lock(action_mutex_);
    // An empty answer, as posted when no endpoint is set, does not count as waiting.
    return !action_.is_null() && action_.len > 0;
}

std::size_t VcomRelayPipe::queued() const
{
    std::lock_guard<std::mutex> lock(queue_mutex_);
    return queue_.size();
}

bool VcomRelayPipe::pop_packet(ByteChunk& packet)
{
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Empty packets are dropped on the way, so true means the packet has at least one byte.
    while (!queue_.empty()) {
        packet = std::move(queue_.front());
        queue_.pop_front();
        if (!packet.is_null() && packet.len > 0)
            return true;
    }
    return false;
}

void VcomRelayPipe::post_answer(ByteChunk answer)
{
    // Under the queue lock, so that a packet arriving now cannot be missed
    // by the in-progress flag (lock order: queue, then action).
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // The packet being answered has already left the queue, so the flag speaks only for later
    // ones. If B arrives while A is being exchanged, A's answer is posted with the flag still
    // true.
    push_action_result(std::move(answer), !queue_.empty());
}

bool VcomRelayPipe::check_uri_filled(const ConnectSettings& s, std::string& address) const
{
    // A port is required, plus a URL or an IP address. The URL wins when both are present, and it
    // is resolved on every call, so this can block on name resolution.
    bool ok = false;
    if (s.port == 0) {
        ok = false;
    } else if (s.ServerURL.empty() && !s.has_ip()) {
        ok = false;
    } else if (s.ServerURL.empty()) {
        address = s.ip_text();
        ok = true;
    } else {
        std::string error;
        ok = relay_resolve_host(s.ServerURL, s.port, address, error) == 0;
        if (!ok)
            LogLine(LogTimestamp(), name("resolve_host() ERROR :"), s.ServerURL, error);
    }
    LogLine(LogTimestamp(), name("check_uri_filled() return :"), yes_no(ok));
    return ok;
}

// --- relay thread
// --------------------------------------------------------------

void VcomRelayPipe::start_sender()
{
    LogLine(LogTimestamp(), name("start_") + names_.sender + "() ENTER");
    bool expected = false;
    // The exchange from false to true lets one caller through, so two calls at once cannot start
    // two threads.
    if (!thread_work_.compare_exchange_strong(expected, true)) {
        LogLine(LogTimestamp(), name("start_thread() already started, EXIT"));
        return;
    }
    stop_thread_.store(false);
    try {
        // The thread holds its own reference, so the pipe outlives the loop and is not freed until
        // the thread ends; dropping the other references does not stop it. The pipe must already
        // be owned by a shared_ptr, which rules out a call from a constructor.
        auto self = std::static_pointer_cast<VcomRelayPipe>(shared_from_this());
        std::thread([self] { self->thread_func(); }).detach();
    } catch (...) {
        thread_work_.store(false);
        throw;  // the thread cannot start: the caller's construction fails
    }
    LogLine(LogTimestamp(), name("start_thread() thread_work set TRUE"));
    LogLine(LogTimestamp(), name("start_thread() EXIT"));
}

void VcomRelayPipe::thread_func()
{
    LogLine(LogTimestamp(), name("thread_func() ENTER"));
    while (!stop_thread_.load()) {
        // An exception ends only the current pass, not the thread. system_error is caught first
        // because it derives from std::exception.
        try {
            relay_pass();
        } catch (const std::system_error&) {
            LogLine(LogTimestamp(), name("thread_func() : BoostException"));
        } catch (const std::exception& e) {
            LogLine(LogTimestamp(), name("thread_func() : Exception ="), e.what());
        } catch (...) {
            LogLine(LogTimestamp(), name("thread_func() : Exception = unknown"));
        }
        std::this_thread::sleep_for(VcomMessageTimes::kRelayPoll);
    }
    // Reset before thread_work_ is cleared. Once that flag is false a new thread may start, and a
    // late reset here could erase a stop request meant for it.
    stop_thread_.store(false);
    LogLine(LogTimestamp(), name("thread_func() stop_thread set FALSE"));
    LogLine(LogTimestamp(), name("thread_func() thread_work set FALSE"));
    LogLine(LogTimestamp(), name("thread_func() EXIT"));
    thread_work_.store(false);
}

bool VcomRelayPipe::wait_stop(std::uint32_t timeout_ms)
{
    LogLine(LogTimestamp(), name("wait_stop() ENTER"));
    if (!thread_work_.load()) {
        LogLine(LogTimestamp(), name("wait_stop() thread not alive return TRUE"));
        return true;
    }
    // Checked by the loop between passes only, so a pass in the middle of an exchange is finished
    // first. The request stays set even if the wait below runs out, and the thread still ends
    // later.
    stop_thread_.store(true);
    LogLine(LogTimestamp(), name("wait_stop() stop_thread set TRUE"));
    // The scale is applied here, so callers pass unscaled milliseconds.
    const auto deadline = Clock::now() + scale_(Millis(timeout_ms));
    bool result = false;
    while (Clock::now() < deadline) {
        if (!thread_work_.load()) {
            result = true;
            break;
        }
        std::this_thread::sleep_for(VcomMessageTimes::kRelayPoll);
    }
    LogLine(LogTimestamp(), name("wait_stop() EXIT return ="), yes_no(result));
    return result;
}

void VcomRelayPipe::stop_sender()
{
    LogLine(LogTimestamp(), name("stop_") + names_.sender + "() try stop thread");
    // The outcome is only logged: on return the thread may still be finishing its last pass.
    const bool ok = wait_stop(static_cast<std::uint32_t>(VcomMessageTimes::kRelayStopWait.count()));
    LogLine(LogTimestamp(), name("stop_") + names_.sender + "() stop thread result =", yes_no(ok));
}

// --- OFD and OISM
// --------------------------------------------------------------

namespace {

// One packet, one connection: open, exchange, close.
bool exchange_once(const RelayNames& names, const std::string& address, std::uint16_t port, Millis timeout,
                   const ByteChunk& packet, ByteChunk& answer)
{
    // A local connection, so nothing carries over from one packet to the next. False means that
    // connecting or the exchange failed.
    RelayConnection conn(names.cls, names.exchange);
    if (!conn.open(address, port))
        return false;
    const bool ok = conn.exchange(packet, answer, timeout, kServerAnswerFraming);
    conn.close();
    return ok;
}

}  // namespace

std::shared_ptr<VcomPipeOfd> VcomPipeOfd::create(const std::shared_ptr<VcomCore>& core)
{
    return make_vcom_pipe<VcomPipeOfd>(core);
}

VcomPipeOfd::VcomPipeOfd(LinkCallbacks callbacks, VcomTimeScale scale)
    : VcomRelayPipe(VCOM_PIPE_STREAM_OFD_SRV, std::move(callbacks), scale,
                    {"VcomPipeOfd", "OFD", "ofd", "send_to_ofd", "ofd_sender"})
{
}

bool VcomPipeOfd::send_to_ofd(const std::string& address, std::uint16_t port, const ByteChunk& packet,
                              ByteChunk& answer)
{
    // The OFD time-out is a fixed value of the host, so it follows the link's time scale.
    return exchange_once(names_, address, port, scale_(VcomMessageTimes::kOfdExchange), packet, answer);
}

std::shared_ptr<VcomPipeOism> VcomPipeOism::create(const std::shared_ptr<VcomCore>& core)
{
    return make_vcom_pipe<VcomPipeOism>(core);
}

VcomPipeOism::VcomPipeOism(LinkCallbacks callbacks, VcomTimeScale scale)
    : VcomRelayPipe(VCOM_PIPE_STREAM_OISM_SRV, std::move(callbacks), scale,
                    {"VcomPipeOism", "OISM", "oism", "send_to_oism", "oism_sender"})
{
}

bool VcomPipeOism::send_to_oism(const std::string& address, std::uint16_t port, std::uint16_t timeout_ms,
                                const ByteChunk& packet, ByteChunk& answer)
{
    // The register's own time-out: not ours to scale.
    return exchange_once(names_, address, port, Millis(timeout_ms), packet, answer);
}

void VcomRelayPipe::relay_next_packet(const PacketExchange& exchange)
{
    // Handles at most one packet per call; the thread loop pauses before the next.
    ByteChunk packet;
    if (!pop_packet(packet))
        return;
    // Copied after the packet is taken, so the newest stored settings apply, and one copy serves
    // the whole exchange even if the register changes them meanwhile.
    const ConnectSettings s = settings_copy();
    std::string address;
    const std::string lower = names_.lower;
    if (!check_uri_filled(s, address)) {
        LogLine(LogTimestamp(),
                name("thread_func() i have data, but ") + lower + " uri don't set! ignore " + lower + "pack...");
        // The packet is used up without being sent; posting an empty answer updates the
        // in-progress flag.
        post_answer({});
        return;
    }
    LogLine(LogTimestamp(), name("thread_func() i have data and ") + lower + " uri! send " + lower + "pack");
    LogLine(LogTimestamp(), name("thread_func() SEND DATA TO ip="), address, " port=", s.port);
    ByteChunk answer;
    // The callback returns no result. Whatever it leaves in answer is posted, which keeps the
    // in-progress flag in step with the queue.
    exchange(address, s, packet, answer);
    post_answer(std::move(answer));
}

void VcomPipeOfd::relay_pass()
{
    relay_next_packet([this](const std::string& address, const ConnectSettings& s, const ByteChunk& packet,
                             ByteChunk& answer) { send_to_ofd(address, s.port, packet, answer); });
}

void VcomPipeOism::relay_pass()
{
    relay_next_packet([this](const std::string& address, const ConnectSettings& s, const ByteChunk& packet,
                             ByteChunk& answer) {
        // The time-out comes from the stored record, and 0 is passed if none has been given yet.
        send_to_oism(address, s.port, s.timeout.value_or(0), packet, answer);
    });
}

}  // namespace lumo::trexch
