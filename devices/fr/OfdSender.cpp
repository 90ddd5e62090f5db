/*
 * Carries messages from the register to the OFD server and the answers back, on a detached
 * background thread. Once host and port have been read from the register, a period of the loop
 * fetches a message through the shared arbiter, resolves the host, runs one TCP exchange and hands
 * the answer back as a data block. An answer rule reads the length in the header and decides how
 * many bytes to ask for next. The thread and the sender share a Life record, so the thread can
 * still report its end after the sender is gone.
 */
#include "devices/fr/OfdSender.h"

#include <asio.hpp>

#include <iostream>
#include <system_error>
#include <utility>

#include "common/Encoding.h"
#include "common/Logger.h"
#include "devices/fr/FrCodes.h"
#include "devices/fr/FrFrame.h"

namespace lumo::trexch {

using namespace frcodes;

namespace {

// The TCP exchange takes its deadlines from this table; the sender's own pauses and register
// commands use the times given to create().
const FrTimeouts& T = kFrTimeouts;

constexpr std::uint8_t kBlockOfdAnswer = 0;

const char* yesNo(bool v)
{
    return v ? "TRUE" : "FALSE";
}

// The port of parameter 62: the first two value bytes little-endian, one
// byte alone, or 0 for an empty value.
std::uint16_t portOf(const TlvElement& e)
{
    // Example: value bytes 5B 1D give 0x1D5B, port 7515; a lone byte 50 gives 80. An empty value
    // gives 0, which readSettings treats as not yet known.
    const auto v = e.value();
    if (v.empty())
        return 0;
    if (v.size() == 1)
        return v[0];
    return getU16(v.data());
}

// One TCP exchange with the OFD server on its own event loop: the handlers
// only record what happened, the caller's loop decides.
class OfdExchange {
public:
    OfdExchange(const PortClock& clock, const std::atomic<bool>& stop)
        : clock_(clock), stop_(stop), work_(asio::make_work_guard(io_)), socket_(io_),
          rule_(OfdSender::kMaxAnswer)
    {
    }

    // Returns true only with a complete answer; a timeout, a stop request or an error gives false
    // and leaves answer untouched. The message is not copied, so it must stay valid until run
    // returns; tearDown drains the handlers that refer to it before that.
    bool run(const asio::ip::tcp::endpoint& endpoint, const std::uint8_t* message, std::uint16_t count,
             std::vector<std::uint8_t>& answer)
    {
        const auto now = clock_.now();
        // Both deadlines count from the same start, so time spent connecting also shortens what is
        // left for writing and reading.
        const auto overall = now + clock_.span(T.ofdExchange);
        const auto connectBy = now + clock_.span(T.ofdConnect);
        socket_.async_connect(endpoint, [this](const std::error_code& ec) { handle_connect(ec); });
        bool result = false;
        for (;;) {
            // Checked before complete_, so an answer that completes as the time runs out or a stop
            // arrives is dropped.
            if (clock_.now() >= overall || stop_.load())
                break;
            if (!error_.empty()) {
                LogLine(LogTimestamp(), "OfdSender::send_to_ofd()::loop() : Break, \"" + error_ + "\" set!");
                break;
            }
            if (!connected_ && clock_.now() >= connectBy) {
                error_ = "error_connect";
                LogLine(LogTimestamp(), "OfdSender::send_to_ofd()::loop() : Connect timeout");
                break;
            }
            // Write and read start in the same pass, so an answer or a closed connection is
            // noticed even while the write is still running. writing_ means the write was started
            // and is not reset, which keeps it to one write per exchange.
            if (connected_ && !writing_) {
                writing_ = true;
                LogLine(LogTimestamp(), "OfdSender::send_to_ofd()::loop() : Write data");
                asio::async_write(socket_, asio::buffer(message, count),
                                  [this, count](const std::error_code& ec, std::size_t n) {
                                      handle_write(ec, n, count);
                                  });
                LogLine(LogTimestamp(), "OfdSender::send_to_ofd()::loop() : Start read");
                readMore();
            }
            if (complete_) {
                LogLine(LogTimestamp(), "OfdSender::send_to_ofd()::loop() : Prepare answer recv_buffer_size =",
                        received_.size());
                answer = std::move(received_);
                result = true;
                break;
            }
            // Ready handlers only, then the polling pause: a wait shorter
            // than the event loop's own resolution would never reap I/O.
            io_.poll();
            clock_.sleepFor(clock_.span(T.ofdPoll));
        }
        tearDown();
        return result;
    }

private:
    void handle_connect(const std::error_code& ec)
    {
        if (ec) {
            LogLine(LogTimestamp(), "OfdSender::send_to_ofd()::handle_connect() ERROR : connect err = ",
                    ec.message());
            error_ = "error_connect";
            return;
        }
        LogLine(LogTimestamp(), "OfdSender::send_to_ofd()::handle_connect() : Client connected");
        connected_ = true;
    }

    // Success sets no flag: the exchange ends by the answer being complete, not by the write. An
    // error here still fails the exchange if it is recorded before the loop sees complete_.
    void handle_write(const std::error_code& ec, std::size_t written, std::size_t count)
    {
        if (ec) {
            LogLine(LogTimestamp(), "OfdSender::send_to_ofd()::handle_write() ERROR : Write error =", ec.message());
            error_ = "error_write";
        } else if (written < count) {
            LogLine(LogTimestamp(), "OfdSender::send_to_ofd()::handle_write() ERROR : Not all data writed!!!");
            error_ = "error_write";
        } else {
            LogLine(LogTimestamp(), "OfdSender::send_to_ofd()::handle_write() : All data writed!!!");
        }
    }

    // Reads the next piece; never past the end the header announces, so a
    // server that sends more gets no say in what the register receives.
    void readMore()
    {
        std::size_t wanted = 0;
        switch (rule_.check(received_, wanted)) {
        case OfdAnswerRule::Verdict::Complete:
            LogLine(LogTimestamp(), "OfdSender::send_to_ofd()::ofd_completion_condition() all data get_it!");
            complete_ = true;
            return;
        case OfdAnswerRule::Verdict::TooLong:
            LogLine(LogTimestamp(), "OfdSender::send_to_ofd()::ofd_completion_condition() answer too long, dropped, size =",
                    OfdAnswerRule::totalSize(received_).value_or(0));
            error_ = "error_read";
            return;
        case OfdAnswerRule::Verdict::More:
            break;
        }
        // The buffer grows by the wanted size before the read because asio writes straight into
        // it. It must not be resized again until handle_read runs, so one read is outstanding at a
        // time.
        const std::size_t at = received_.size();
        received_.resize(at + wanted);
        socket_.async_read_some(asio::buffer(received_.data() + at, wanted),
                                [this, at](const std::error_code& ec, std::size_t n) { handle_read(ec, at, n); });
    }

    void handle_read(const std::error_code& ec, std::size_t at, std::size_t n)
    {
        // Cuts the buffer back to what really arrived. With 30 bytes held and 100 wanted it was
        // grown to 130; a read of 40 leaves 70, and the next check asks for the remaining 60.
        received_.resize(at + n);
        if (ec) {
            LogLine(LogTimestamp(), "OfdSender::send_to_ofd()::handle_read() ERROR : read error =", ec.message());
            error_ = "error_read";
            return;
        }
        LogLine(LogTimestamp(), "OfdSender::send_to_ofd()::ofd_completion_condition() readed =", received_.size(),
                "readed_sum =", received_.size());
        readMore();
    }

    void tearDown()
    {
        // The error_code overloads keep a socket that never connected, or that the peer has
        // already closed, from throwing during cleanup.
        std::error_code ignored;
        socket_.cancel(ignored);
        if (connected_)
            socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        // Let the cancelled handlers run while the buffers still exist.
        work_.reset();
        // A stopped context returns from poll at once, so it is restarted first. Closing the
        // socket before this makes the pending operations finish as aborted, and their handlers
        // still touch received_ and error_.
        io_.restart();
        io_.poll();
    }

    // Both references belong to the caller and must outlive the exchange.
    const PortClock& clock_;
    const std::atomic<bool>& stop_;
    // Declared before the work guard and the socket, which are built on it and must be destroyed
    // before it.
    asio::io_context io_;
    // Keeps the loop from stopping between one operation's end and the
    // next one's start, while the exchange polls it.
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    asio::ip::tcp::socket socket_;
    OfdAnswerRule rule_;
    std::vector<std::uint8_t> received_;
    // Empty means no failure so far; other text makes the loop break on its next pass.
    std::string error_;
    bool connected_ = false;
    bool writing_ = false;
    bool complete_ = false;
};

} // namespace

// ---------------------------------------------------------------------------
// OfdAnswerRule

std::optional<std::size_t> OfdAnswerRule::totalSize(std::span<const std::uint8_t> received)
{
    using L = OfdTransportLayout;
    if (received.size() < L::bodyLengthKnown)
        return std::nullopt;
    // The announced length covers the body alone, so the header is added: a body length of 100
    // gives headerSize + 100.
    return L::headerSize + getU16(received.data() + L::bodyLengthOffset);
}

// Sets wanted only with More; Complete and TooLong leave it as it was. Example: with a total of
// 130 and 30 bytes received, wanted becomes 100.
OfdAnswerRule::Verdict OfdAnswerRule::check(std::span<const std::uint8_t> received,
                                            std::size_t& wanted) const
{
    const std::optional<std::size_t> total = totalSize(received);
    // The subtraction relies on the length field ending within the header, so fewer bytes than the
    // header are held here.
    if (!total) {
        // The header first: it never passes the answer's end.
        wanted = OfdTransportLayout::headerSize - received.size();
        return Verdict::More;
    }
    // Judged on the announced total, header included, before the body is read. A total equal to
    // maxAnswer_ is still accepted.
    if (*total > maxAnswer_)
        return Verdict::TooLong;
    if (received.size() >= *total)
        return Verdict::Complete;
    wanted = *total - received.size();
    return Verdict::More;
}

// ---------------------------------------------------------------------------
// OfdSender

std::shared_ptr<OfdSender> OfdSender::create(std::shared_ptr<ThreadPushForward> arbiter,
                                             const FrTimeouts& times)
{
    LogLine(LogTimestamp(), "OfdSender::create() Create shared_ptr<OfdSender>");
    // start_thread calls shared_from_this, so the sender has to be owned by a shared_ptr before it
    // is started.
    return std::shared_ptr<OfdSender>(new OfdSender(std::move(arbiter), times));
}

OfdSender::OfdSender(std::shared_ptr<ThreadPushForward> arbiter, const FrTimeouts& times)
    : times_(times), arbiter_(std::move(arbiter))
{
    LogLine(LogTimestamp(), "OfdSender::OfdSender()");
    exch_ = std::make_shared<TrExch>(arbiter_, false);
    LogLine(LogTimestamp(), "OfdSender::OfdSender() TrExch created!");
}

// A running thread holds its own reference, so this runs after the thread has let go of it,
// possibly on that thread itself. In that case wait_stop returns at once instead of waiting for
// itself.
OfdSender::~OfdSender()
{
    LogLine(LogTimestamp(), "OfdSender::~OfdSender() try stop thread");
    const bool stopped = wait_stop(static_cast<std::uint32_t>(times_.senderStopWait.count()));
    LogLine(LogTimestamp(), "OfdSender::~OfdSender() stop thread result =", yesNo(stopped));
}

const PortClock& OfdSender::clock() const
{
    return arbiter_->port()->clock();
}

bool OfdSender::running() const
{
    std::lock_guard lock(life_->mutex);
    return life_->running;
}

void OfdSender::start_thread()
{
    LogLine(LogTimestamp(), "OfdSender::start_thread() ENTER");
    std::shared_ptr<OfdSender> self = shared_from_this();
    {
        // Test and set happen under one lock, so two callers cannot both start a thread. The flag
        // is set before the thread exists, so a wait_stop that follows already sees it as running.
        std::lock_guard lock(life_->mutex);
        if (life_->running) {
            LogLine(LogTimestamp(), "OfdSender::start_thread() already started, EXIT");
            return;
        }
        life_->running = true;
    }
    thread_work = true;
    LogLine(LogTimestamp(), "OfdSender::start_thread() thread_work set TRUE");
    // Cleared before the thread is created; a stop left over from an earlier wait would otherwise
    // end the new loop at once.
    stop_thread = false;
    LogLine(LogTimestamp(), "OfdSender::start_thread() stop_thread set FALSE");
    try {
        std::thread thread(&OfdSender::threadMain, std::move(self), life_);
        {
            std::lock_guard lock(life_->mutex);
            // Lets wait_stop and wait_ended recognise a call from the sender's own thread.
            life_->thread = thread.get_id();
        }
        thread.detach();
    } catch (...) {
        // Creating a thread can fail for lack of resources. The flags are rolled back so that a
        // later start is not refused as already started.
        thread_work = false;
        std::lock_guard lock(life_->mutex);
        life_->running = false;
        throw;
    }
    LogLine(LogTimestamp(), "OfdSender::start_thread() EXIT");
}

// Life is passed separately because self may be the last owner: resetting it can destroy the
// sender, and the mutex and condition variable are still needed afterwards.
void OfdSender::threadMain(std::shared_ptr<OfdSender> self, std::shared_ptr<Life> life)
{
    try {
        self->thread_func();
    } catch (...) {
        // Nothing may leave a thread; the loop catches what a step raises.
        self->thread_work = false;
    }
    // Let go of the sender (and with it, maybe, the port) before reporting
    // the end, so whoever waits for it may reopen the port at once.
    self.reset();
    {
        std::lock_guard lock(life->mutex);
        life->running = false;
    }
    life->cv.notify_all();
}

// Asks the thread to stop and waits up to timeoutMs. False means it is still running with the stop
// request standing, so the port may still be in use.
bool OfdSender::wait_stop(std::uint32_t timeoutMs)
{
    LogLine(LogTimestamp(), "OfdSender::wait_stop() ENTER timeout =", timeoutMs);
    std::unique_lock lock(life_->mutex);
    // The sender's own thread may end up here through the destructor; it
    // has ended its loop by then.
    if (!life_->running || life_->thread == std::this_thread::get_id()) {
        LogLine(LogTimestamp(), "OfdSender::wait_stop() thread not alive return TRUE");
        return true;
    }
    // Released because the thread needs this mutex to report its end, and the port release below
    // may take time.
    lock.unlock();
    stop_thread = true;
    LogLine(LogTimestamp(), "OfdSender::wait_stop() stop_thread set TRUE");
    {
        // The empty lock closes a gap in pause: the sleeper has either not yet tested the flag and
        // will see it, or is already waiting and gets the notification.
        std::lock_guard sleepLock(sleepMutex_);
    }
    sleepCv_.notify_all();
    // A register exchange of the sender in flight is asked to let go: a
    // write it would start now refuses, a read runs to its own end.
    if (arbiter_->subWorking())
        arbiter_->port()->WaitResetOp(static_cast<std::uint32_t>(times_.senderPortRelease.count()));

    lock.lock();
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(
        clock().spanMs(timeoutMs));
    // The predicate is tested before sleeping, so an end reported while the lock was released is
    // not missed.
    const bool ended = life_->cv.wait_for(lock, wait, [this] { return !life_->running; });
    if (ended)
        LogLine(LogTimestamp(), "OfdSender::wait_stop() stop_thread.load() return FALSE, break");
    LogLine(LogTimestamp(), "OfdSender::wait_stop() EXIT return =", yesNo(ended));
    return ended;
}

// Waits without a limit and requests no stop itself, so something else must end the loop. On the
// sender's own thread it returns at once, since waiting there would never finish.
void OfdSender::wait_ended()
{
    std::unique_lock lock(life_->mutex);
    if (life_->thread == std::this_thread::get_id())
        return;
    life_->cv.wait(lock, [this] { return !life_->running; });
}

// Returns true when a stop cut the pause short or was already pending, false when the span ran
// out.
bool OfdSender::pause(std::chrono::milliseconds span)
{
    std::unique_lock lock(sleepMutex_);
    return sleepCv_.wait_for(lock, clock().span(span), [this] { return stopRequested(); });
}

void OfdSender::thread_func()
{
    LogLine(LogTimestamp(), "OfdSender::thread_func() ENTER");
    pause(times_.senderStartPause);
    thread_work = true;
    LogLine(LogTimestamp(), "OfdSender::thread_func() thread_work set TRUE");
    // Host and port live as long as this run of the loop; a restarted thread reads them from the
    // register again.
    bool settingsRead = false;
    std::string host;
    std::uint16_t port = 0;
    for (;;) {
        if (stopRequested()) {
            stop_thread = false;
            LogLine(LogTimestamp(), "OfdSender::thread_func() stop_thread set FALSE");
            thread_work = false;
            LogLine(LogTimestamp(), "OfdSender::thread_func() thread_work set FALSE");
            LogLine(LogTimestamp(), "OfdSender::thread_func() EXIT");
            return;
        }
        if (!settingsRead)
            readSettings(host, port, settingsRead);
        if (settingsRead) {
            // A failure here costs this step only; the loop goes on with the next period.
            try {
                relayStep(host, port);
            } catch (const std::system_error&) {
                LogLine(LogTimestamp(), "OfdSender::thread_func() catch boost_exc");
            } catch (const std::exception& e) {
                LogLine(LogTimestamp(), "OfdSender::thread_func() catch exc =", cp1251ToUtf8(e.what()));
            }
        }
        pause(times_.senderPeriod);
    }
}

void OfdSender::readSettings(std::string& host, std::uint16_t& port, bool& settingsRead)
{
    FrAnswer answer;
    // The stop flag is tested before each register command, so a stop request waits for at most
    // the one in progress.
    if (!stopRequested() &&
        exch_->ReadParam(ParamOfdHost, answer, times_.commandWriteMs, times_.commandReadMs) == 0) {
        host = TlvText(answer.tlv);
        LogLine(LogTimestamp(), "OfdSender::thread_func() get OFD URL =", host);
    }
    if (!stopRequested() &&
        exch_->ReadParam(ParamOfdPort, answer, times_.commandWriteMs, times_.commandReadMs) == 0) {
        port = portOf(answer.tlv);
        LogLine(LogTimestamp(), "OfdSender::thread_func() get OFD port =", port);
    }
    // Values from earlier rounds are kept, so the host may come from one round and the port from
    // the next. Until both are usable, the two are read again every period.
    if (!host.empty() && port != 0) {
        settingsRead = true;
        LogLine(LogTimestamp(), "OfdSender::thread_func() settings_readed set TRUE");
    }
}

// Any failure ends the step without a retry; the next period starts again by asking the register
// for a message.
void OfdSender::relayStep(const std::string& host, std::uint16_t port)
{
    FrAnswer answer;
    if (stopRequested() || exch_->GetOfdMessage(answer, times_.commandWriteMs, times_.commandReadMs) != 0)
        return;
    std::string address;
    std::vector<std::uint8_t> reply;
    std::uint32_t replyLength = 0;
    const auto count = static_cast<std::uint16_t>(answer.ofdMessage.size());
    // The host is resolved for every message, so a changed DNS entry takes effect without a
    // restart.
    if (resolve(host, port, address) != 0 ||
        !send_to_ofd(address, port, answer.ofdMessage.data(), count, reply, replyLength)) {
        LogLine(LogTimestamp(), "OfdSender::thread_func() error resolve OFD url or send_get msg from OFD");
        return;
    }
    LogLine(LogTimestamp(), "OfdSender::thread_func() GetIt Answer from ofd, leng =", replyLength);
    if (stopRequested())
        return;
    FrAnswer blockAnswer;
    const int r = exch_->SendDataBlock(reply.data(), replyLength, blockAnswer, kBlockOfdAnswer,
                                       times_.commandWriteMs, times_.commandReadMs);
    if (r != 0)
        LogLine(LogTimestamp(), "OfdSender::thread_func() ERROR set ofd answer to FR res =", r);
}

// Returns 0 with the first address found as text, or -1 with out unchanged. The lookup blocks and
// does not look at the stop flag.
int OfdSender::resolve(const std::string& host, std::uint16_t port, std::string& out)
{
    try {
        asio::io_context io;
        asio::ip::tcp::resolver resolver(io);
        std::error_code ec;
        // address_configured limits the results to address families the machine itself has
        // configured, so an IPv6 address is not offered on an IPv4-only host.
        const auto results = resolver.resolve(host, std::to_string(port),
                                              asio::ip::resolver_base::address_configured, ec);
        if (ec || results.empty()) {
            std::cout << (ec ? ec.message() : std::string("no address")) << std::endl;
            return -1;
        }
        out = results.begin()->endpoint().address().to_string();
        return 0;
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
        return -1;
    }
}

bool OfdSender::send_to_ofd(const std::string& address, std::uint16_t port,
                            const std::uint8_t* message, std::uint16_t count,
                            std::vector<std::uint8_t>& answer, std::uint32_t& answerLength)
{
    try {
        // make_address throws on malformed text; the handler below turns that into false.
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(address), port);
        OfdExchange exchange(clock(), stop_thread);
        // Received into a local first, so answer and answerLength change only on success.
        std::vector<std::uint8_t> got;
        if (!exchange.run(endpoint, message, count, got))
            return false;
        answerLength = static_cast<std::uint32_t>(got.size());
        answer = std::move(got);
        return true;
    } catch (const std::system_error&) {
        LogLine(LogTimestamp(), "OfdSender::send_to_ofd() : BoostException");
    } catch (const std::exception& e) {
        LogLine(LogTimestamp(), "OfdSender::send_to_ofd() : Exception = ", cp1251ToUtf8(e.what()));
    }
    return false;
}

} // namespace lumo::trexch
