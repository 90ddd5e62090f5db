/*
 * Plays the register towards a host over a loopback TCP connection or a pseudo-terminal. One loop
 * thread polls the channels, cuts the bytes into frames, dispatches them by kind to the pipe's
 * handler and writes the answers from outbox_. Transfers to the host go one frame at a time per
 * pipe, each waiting for its acknowledgement. Public calls reach the loop in two ways: actions are
 * posted to its thread, while handlers, timing and faults are changed directly under configMutex.
 * The link state itself has no lock and must be touched on the loop thread only.
 */
#include "tests/emulators/vcom/VcomEmulator.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>
#include <utility>

#include "tests/emulators/vcom/EmuIo.h"
#include "tests/emulators/vcom/ServicePipes.h"

namespace vcomemu {
namespace {

constexpr Millis kWriteTimeout{2000};   // a host that stops reading does not hold the loop longer
constexpr Millis kIdlePoll{50};         // the loop's longest sleep when nothing is due
constexpr std::size_t kReadChunk = 4096;

// An answer to give in place of the usual one. mask holds Trigger bits, and left counts down to 0,
// after which the entry stays in the list but no longer matches.
struct StatusInjection {
    std::uint16_t pipe;
    std::uint8_t result;
    unsigned left;
    unsigned mask;
};

// Used once, on the first planned transfer it fits; without a pipe it fits a transfer on any of
// them.
struct BlockFaultPlan {
    BlockFault fault;
    std::size_t index;
    std::optional<std::uint16_t> pipe;
};

struct Faults {
    std::vector<StatusInjection> statuses;
    std::vector<BlockFaultPlan> blocks;
    unsigned corruptLeft = 0;
    std::optional<VcomId> corruptId;
    bool silent = false;
    unsigned ignoreLeft = 0;
    unsigned wrongEchoLeft = 0;
    std::optional<unsigned> acksBeforeFreeze;  // then the register falls silent
    Bytes noise;
};

// A frame (or raw bytes) waiting for its turn on the wire.
struct Outgoing {
    Bytes raw;
    std::optional<Frame> frame;
    // The earliest moment to write it. A frame that is not yet due also holds back those queued
    // behind it.
    Clock::time_point notBefore;
    bool cutAfter = false;  // the connection is closed once this is written
};

// One register->host transfer: its frames in sending order (block faults
// already applied), and the one waiting for its acknowledgement.
struct Transfer {
    std::uint16_t cmd = 0;
    std::vector<Frame> plan;
    // Indexes plan and moves on only when that frame is acknowledged.
    std::size_t next = 0;
    bool inFlight = false;
    Clock::time_point deadline;
    unsigned resends = 0;
    bool cutAfterFirst = false;  // the link is cut once its first frame is out
};

enum class ChannelKind { Tcp, Pty };

struct Channel {
    ChannelKind kind;
    io::Fd fd;
    io::Fd guard;  // the pty's slave guard
    FrameCutter cutter;
};

// Splits at multiples of kMaxBlockSize; the last block takes the remainder, and an empty payload
// gives no blocks. If the maximum were 100, 250 bytes would give blocks at 0, 100 and 200, the
// last holding 50.
std::vector<Frame> cutIntoBlocks(std::uint16_t pipe, std::uint16_t cmd, const Bytes& payload) {
    std::vector<Frame> blocks;
    for (std::size_t pos = 0; pos < payload.size(); pos += kMaxBlockSize) {
        const std::size_t n = std::min(kMaxBlockSize, payload.size() - pos);
        blocks.push_back(Frame::block(pipe, cmd, static_cast<std::uint32_t>(pos),
                                      Bytes(payload.begin() + pos, payload.begin() + pos + n)));
    }
    return blocks;
}

}  // namespace

class VcomEmulator::Loop final : public RegisterLink {
public:
    Loop(Options options, Journal& journal);
    ~Loop() override { stop(); }

    bool startTcp();
    bool startPty();
    void stop();
    void post(std::function<void()> fn);
    std::uint16_t tcpPort() const { return tcpPort_.load(); }
    std::string ptyPath() const {
        std::lock_guard lock(statusMutex_);
        return ptyPath_;
    }
    bool waitIdle(Millis timeout) const {
        std::unique_lock lock(statusMutex_);
        return statusCv_.wait_for(lock, timeout, [&] { return idle_; });
    }
    bool waitConnected(Millis timeout) const {
        std::unique_lock lock(statusMutex_);
        return statusCv_.wait_for(lock, timeout, [&] { return connected_; });
    }
    // Called before a transfer is posted, so that a waitIdle() right after it does not see the
    // idle state from before.
    void markBusy() {
        std::lock_guard lock(statusMutex_);
        idle_ = false;
    }

    // Shared with the public interface, under configMutex.
    std::mutex configMutex;
    std::map<std::uint16_t, std::shared_ptr<PipeHandler>> handlers;
    Timing timing;
    Faults faults;
    // Has a mutex of its own and is not covered by configMutex.
    std::shared_ptr<RegisterModel> model = std::make_shared<RegisterModel>();

    // RegisterLink, on the loop thread.
    void sendTransfer(std::uint16_t pipe, std::uint16_t cmd, Bytes payload) override;
    void sendStatus(std::uint16_t pipe, std::uint8_t result) override;
    void sendRead(std::uint16_t pipe, std::uint16_t cmd) override;
    // Only notes the wish; onEnd() acts on it once the handler has returned.
    void cutLink(LinkCut when) override { cut_ = when; }

    // Posted by the public interface.
    void enqueue(Frame frame, Millis delay = Millis{0}, bool cutAfter = false);
    void writeRaw(Bytes bytes);
    void restart(Frame startup);
    void dropConnection();

private:
    void run();
    void runPosted();
    int pollTimeoutMs();
    void acceptHost();
    void readChannel(std::optional<Channel>& ch);
    void closeChannel(std::optional<Channel>& ch, const char* note);
    Channel* activeChannel();
    void flushOutbox();
    void checkAckTimeouts();

    void onFrame(const Bytes& raw, Clock::time_point at);
    void dispatch(const Frame& f);
    void onHostStartup(const Frame& f, PipeHandler* h);
    void onReqStatus(const Frame& f, PipeHandler* h);
    void onStatus(const Frame& f, PipeHandler* h);
    void onCmdRead(const Frame& f, PipeHandler* h);
    void onBlock(const Frame& f, PipeHandler* h);
    void onEnd(const Frame& f, PipeHandler* h);
    void onAck(const Frame& f);
    void onAckEnd(const Frame& f);

    void sendNext(std::uint16_t pipe);
    void abandonFront(std::uint16_t pipe, const char* note);
    std::vector<Frame> plan(std::uint16_t pipe, std::uint16_t cmd, const Bytes& payload);
    std::optional<std::uint8_t> takeInjection(std::uint16_t pipe, Trigger trigger);
    std::shared_ptr<PipeHandler> handlerOf(std::uint16_t pipe);
    Timing timingNow();
    void event(std::string note, std::optional<Frame> frame = std::nullopt, Bytes raw = {});
    void resetLink();
    void updateIdle();
    void updateConnected();
    template <class Fn>
    auto callHandler(Fn&& fn) -> decltype(fn());
    void runDeferred();
    void count(unsigned Counters::*member, unsigned n = 1) {
        std::lock_guard lock(model->mutex);
        model->counters.*member += n;
    }

    Journal& journal_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    io::Fd wake_ = io::makeWakeFd();

    std::mutex postMutex_;
    std::vector<std::function<void()>> posted_;

    mutable std::mutex statusMutex_;
    mutable std::condition_variable statusCv_;
    bool idle_ = true;
    bool connected_ = false;
    std::string ptyPath_;
    std::atomic<std::uint16_t> tcpPort_{0};

    // Loop thread only.
    io::Fd listener_;
    std::optional<Channel> tcp_;
    std::optional<Channel> pty_;
    std::optional<ChannelKind> lastRx_;
    std::deque<Outgoing> outbox_;
    Clock::time_point lastWrite_{};
    // Received blocks by pipe, then by position, so that onEnd() walks them in payload order
    // whatever order they arrived in.
    std::map<std::uint16_t, std::map<std::uint32_t, Bytes>> incoming_;
    // The front transfer of each pipe is the one being sent; the others wait for it to finish.
    std::map<std::uint16_t, std::deque<Transfer>> out_;
    // While set, the send calls of RegisterLink go into deferred_ instead of being carried out.
    bool inHandler_ = false;
    std::vector<std::function<void()>> deferred_;
    std::optional<LinkCut> cut_;     // asked for by the handler running now
    bool cutNextTransfer_ = false;   // LinkCut::InAnswer waits for its transfer
};

// ---- life cycle --------------------------------------------------------------

VcomEmulator::Loop::Loop(Options options, Journal& journal) : journal_(journal) {
    timing = options.timing;
    model->version = options.version;
    if (options.servicePipes) {
        handlers[pipe::kBroadcast] = std::make_shared<BroadcastPipe>();
        handlers[pipe::kCommon] = std::make_shared<CommonPipe>(model);
        handlers[pipe::kFileCfg] = std::make_shared<CfgPipe>(model);
        handlers[pipe::kFirmware] = std::make_shared<FirmwarePipe>(model);
    }
    // Started last, since the loop uses the members set up above as soon as it runs.
    thread_ = std::thread([this] { run(); });
}

// May be called repeatedly, as the thread is no longer joinable after the first call. It must not
// be called on the loop thread, and so not from a handler: a thread cannot join itself.
void VcomEmulator::Loop::stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    io::wake(wake_);
    thread_.join();
}

void VcomEmulator::Loop::post(std::function<void()> fn) {
    {
        std::lock_guard lock(postMutex_);
        posted_.push_back(std::move(fn));
    }
    // Without the wake-up the work would wait for the current poll to end.
    io::wake(wake_);
}

bool VcomEmulator::Loop::startTcp() {
    std::uint16_t port = 0;
    auto listener = io::listenLoopback(port);
    if (!listener) return false;
    tcpPort_ = port;
    // The descriptor crosses as a plain int because std::function needs a copyable callable;
    // listener_ takes ownership when the loop runs the work.
    const int fd = listener->release();
    post([this, fd] { listener_.reset(fd); });
    return true;
}

bool VcomEmulator::Loop::startPty() {
    auto pty = io::openPty();
    if (!pty) return false;
    {
        std::lock_guard lock(statusMutex_);
        // Stored here rather than on the loop thread, so devicePath() is right as soon as
        // startPty() returns.
        ptyPath_ = pty->path;
    }
    const int master = pty->master.release();
    const int guard = pty->slaveGuard.release();
    post([this, master, guard] {
        // From here on the pty counts as connected, even if no host has opened it yet.
        pty_.emplace(Channel{ChannelKind::Pty, io::Fd(master), io::Fd(guard), {}});
        event("connected");
        updateConnected();
    });
    return true;
}

void VcomEmulator::Loop::run() {
    while (!stopping_) {
        try {
            std::vector<pollfd> fds{{wake_.get(), POLLIN, 0}};
            const auto add = [&](int fd) {
                if (fd >= 0) fds.push_back({fd, POLLIN, 0});
            };
            add(listener_.get());
            add(tcp_ ? tcp_->fd.get() : -1);
            add(pty_ ? pty_->fd.get() : -1);
            ::poll(fds.data(), fds.size(), pollTimeoutMs());
            // Drained before the posted work is taken: a post that arrives in between is either
            // picked up now or leaves a new wake-up, so none is slept through.
            io::drainWake(wake_);
            runPosted();
            // Looks the descriptor up in the set that was polled; a listener installed by the
            // posted work just run waits for the next round. A hang-up or error counts as
            // readable, so that the read discovers the closed connection.
            const auto ready = [&](int fd) {
                for (const auto& p : fds)
                    if (p.fd == fd && fd >= 0) return (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
                return false;
            };
            if (ready(listener_.get())) acceptHost();
            if (tcp_ && ready(tcp_->fd.get())) readChannel(tcp_);
            if (pty_ && ready(pty_->fd.get())) readChannel(pty_);
            // Runs before the flush, so that resends queued here can leave in the same round.
            checkAckTimeouts();
            flushOutbox();
        } catch (const std::exception& e) {
            // An exception ends this round only; the loop carries on with the next one.
            event(std::string("loop error: ") + e.what());
        } catch (...) {
            event("loop error");
        }
    }
    // Closed on the loop thread before it ends, so the connections are gone when stop() returns.
    tcp_.reset();
    pty_.reset();
    listener_.reset();
}

void VcomEmulator::Loop::runPosted() {
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(postMutex_);
        // Swapped out so the work runs without postMutex_ held and may itself post more, which the
        // next round picks up.
        work.swap(posted_);
    }
    for (auto& fn : work) fn();
    updateIdle();
}

int VcomEmulator::Loop::pollTimeoutMs() {
    const auto now = Clock::now();
    auto due = now + kIdlePoll;
    if (!outbox_.empty()) {
        const Timing t = timingNow();
        // The front frame alone decides, as nothing overtakes it. If it is due in 30 ms but the
        // write spacing ends in 40 ms, the sleep is 40 ms.
        due = std::min(due, std::max(outbox_.front().notBefore, lastWrite_ + t.writeSpacing));
    }
    for (const auto& [pipe, q] : out_)
        if (!q.empty() && q.front().inFlight) due = std::min(due, q.front().deadline);
    if (due <= now) return 0;
    // Rounded up, so the loop does not wake a fraction of a millisecond early and spin until the
    // time comes.
    return static_cast<int>(std::chrono::ceil<Millis>(due - now).count());
}

// ---- connections -------------------------------------------------------------

void VcomEmulator::Loop::acceptHost() {
    io::Fd c = io::acceptClient(listener_);
    if (!c.valid()) return;
    // One TCP host at a time: the newcomer wins, and closing the old connection clears its
    // unfinished transfers.
    if (tcp_) closeChannel(tcp_, "replaced");
    tcp_.emplace(Channel{ChannelKind::Tcp, std::move(c), {}, {}});
    event("connected");
    updateConnected();
}

void VcomEmulator::Loop::readChannel(std::optional<Channel>& ch) {
    std::uint8_t buf[kReadChunk];
    // At most 16 reads of 4096 bytes, 65536 in all, before other work gets its turn. ch is tested
    // again because handling a frame can close this very connection.
    for (int rounds = 0; rounds < 16 && ch; ++rounds) {
        std::size_t n = 0;
        const auto r = io::readSome(ch->fd, buf, sizeof buf, n);
        if (r == io::ReadResult::Again) return;
        if (r == io::ReadResult::Closed) {
            closeChannel(ch, "disconnected");
            return;
        }
        const auto at = Clock::now();
        lastRx_ = ch->kind;
        ch->cutter.append(buf, n);
        for (auto& piece : ch->cutter.take()) {
            if (piece.frame) {
                onFrame(piece.raw, at);
                continue;
            }
            count(&Counters::noiseBytes, static_cast<unsigned>(piece.raw.size()));
            count(&Counters::badCrcFrames, piece.badCrc);
            journal_.record({at, Direction::Received, std::nullopt, piece.raw, piece.badCrc ? "bad-crc" : "noise"});
        }
    }
}

void VcomEmulator::Loop::closeChannel(std::optional<Channel>& ch, const char* note) {
    if (!ch) return;
    event(note);  // before the host can see the close
    if (lastRx_ == ch->kind) lastRx_.reset();
    ch.reset();
    // What was half sent or half received belonged to the lost connection, and its
    // acknowledgements can no longer come. The reset is not per channel: it clears transfers and
    // queued frames even if the other channel stays open.
    resetLink();
    updateConnected();
}

// Picks the channel that data last came from; if there is none, TCP goes before the pty.
Channel* VcomEmulator::Loop::activeChannel() {
    if (lastRx_ == ChannelKind::Tcp && tcp_) return &*tcp_;
    if (lastRx_ == ChannelKind::Pty && pty_) return &*pty_;
    if (tcp_) return &*tcp_;
    if (pty_) return &*pty_;
    return nullptr;
}

// Closes one connection at most: the pty only when there is no TCP host.
void VcomEmulator::Loop::dropConnection() {
    if (tcp_)
        closeChannel(tcp_, "dropped");
    else if (pty_)
        closeChannel(pty_, "dropped");
}

// ---- writing -----------------------------------------------------------------

void VcomEmulator::Loop::enqueue(Frame frame, Millis delay, bool cutAfter) {
    Bytes raw = encode(frame);
    outbox_.push_back({std::move(raw), std::move(frame), Clock::now() + delay, cutAfter});
}

void VcomEmulator::Loop::writeRaw(Bytes bytes) { outbox_.push_back({std::move(bytes), std::nullopt, Clock::now()}); }

void VcomEmulator::Loop::flushOutbox() {
    while (!outbox_.empty()) {
        const Timing t = timingNow();
        const auto now = Clock::now();
        if (now < outbox_.front().notBefore || now < lastWrite_ + t.writeSpacing) return;
        // Taken off the queue before writing, since closeChannel() below clears outbox_.
        Outgoing out = std::move(outbox_.front());
        outbox_.pop_front();

        std::string note;
        Bytes noise;
        {
            std::lock_guard lock(configMutex);
            if (faults.silent) note = "suppressed";
            if (out.frame && faults.corruptLeft > 0 && (!faults.corruptId || out.frame->is(*faults.corruptId))) {
                --faults.corruptLeft;
                // Damages the encoded bytes only. The frame in the transfer's plan stays intact,
                // so a resend goes out whole once corruptLeft is used up.
                out.raw.back() ^= 0xFF;
                note = note.empty() ? "bad-crc" : note;
            }
            // Raw bytes from sendRaw() go out without noise in front.
            if (out.frame) noise = faults.noise;
        }
        Channel* ch = activeChannel();
        // The frame is dropped for good, not kept until a host connects. Frames of a transfer
        // still get their resends from checkAckTimeouts().
        if (note == "suppressed" || !ch) {
            event(ch ? "suppressed" : "no host", out.frame, out.raw);
            continue;
        }
        if (!noise.empty()) {
            journal_.record({Clock::now(), Direction::Sent, std::nullopt, noise, "noise"});
            if (!io::writeAll(ch->fd, noise.data(), noise.size(), kWriteTimeout)) {
                closeChannel(ch->kind == ChannelKind::Tcp ? tcp_ : pty_, "write failed");
                continue;
            }
        }
        // The time and the journal entry come before the write, so whoever has read the frame on
        // the host side already finds it in the journal.
        lastWrite_ = Clock::now();
        journal_.record({lastWrite_, Direction::Sent, out.frame, out.raw, note});
        if (!io::writeAll(ch->fd, out.raw.data(), out.raw.size(), kWriteTimeout))
            closeChannel(ch->kind == ChannelKind::Tcp ? tcp_ : pty_, "write failed");
        else if (out.cutAfter)
            closeChannel(ch->kind == ChannelKind::Tcp ? tcp_ : pty_, "link cut");
    }
}

// ---- receiving ---------------------------------------------------------------

void VcomEmulator::Loop::onFrame(const Bytes& raw, Clock::time_point at) {
    DecodeError err = DecodeError::None;
    auto f = decode(raw, &err);
    if (!f) {
        journal_.record({at, Direction::Received, std::nullopt, raw,
                         err == DecodeError::FragmentBeyondPayload ? "malformed: fragment beyond payload"
                                                                   : "malformed: short sub-header"});
        return;
    }
    // Recorded before the faults are looked at, so a frame that is ignored or met with silence
    // still shows in the journal.
    journal_.record({at, Direction::Received, *f, raw, {}});
    {
        std::lock_guard lock(configMutex);
        if (faults.silent) return;
        if (faults.ignoreLeft > 0) {
            --faults.ignoreLeft;
            return;
        }
    }
    dispatch(*f);
}

void VcomEmulator::Loop::dispatch(const Frame& f) {
    if (!isKnownPipe(f.pipe)) {
        event("unknown pipe", f);
        return;
    }
    // This shared_ptr keeps the handler alive for the whole call, even if another thread removes
    // or replaces it meanwhile.
    const auto h = handlerOf(f.pipe);
    switch (f.kind()) {
        case VcomId::Startup: return onHostStartup(f, h.get());
        case VcomId::ReqStatus: return onReqStatus(f, h.get());
        case VcomId::Status: return onStatus(f, h.get());
        case VcomId::CmdRead: return onCmdRead(f, h.get());
        case VcomId::CmdSend: return onBlock(f, h.get());
        case VcomId::CmdEnd: return onEnd(f, h.get());
        case VcomId::Ack: return onAck(f);
        case VcomId::AckEnd: return onAckEnd(f);
        default: event("ignored id", f);
    }
}

void VcomEmulator::Loop::onHostStartup(const Frame& f, PipeHandler* h) {
    {
        std::lock_guard lock(model->mutex);
        ++model->state.hostStartups;
    }
    // A host that starts the link over has given up whatever it was sending.
    incoming_.clear();
    if (!h) return;
    // An injected status replaces the handler's answer; the handler is not called.
    if (auto inj = takeInjection(f.pipe, Trigger::Startup)) return sendStatus(f.pipe, *inj);
    if (auto r = callHandler([&] { return h->onStartup(*this, f); })) sendStatus(f.pipe, *r);
    runDeferred();
}

void VcomEmulator::Loop::onReqStatus(const Frame& f, PipeHandler* h) {
    if (auto inj = takeInjection(f.pipe, Trigger::ReqStatus)) return sendStatus(f.pipe, *inj);
    sendStatus(f.pipe, h ? status::kOk : status::kNoRegister);
}

// Results other than kNoRegister leave the transfer being sent alone and only go to the handler.
void VcomEmulator::Loop::onStatus(const Frame& f, PipeHandler* h) {
    // The host has no pipe for a transfer the register is sending: give it up.
    auto it = out_.find(f.pipe);
    if (f.result == status::kNoRegister && it != out_.end() && !it->second.empty() && it->second.front().inFlight)
        abandonFront(f.pipe, "transfer refused");
    if (!h) return;
    callHandler([&] {
        h->onStatus(*this, f.result);
        // callHandler() needs a value to return, hence the unused 0.
        return 0;
    });
    runDeferred();
}

void VcomEmulator::Loop::onCmdRead(const Frame& f, PipeHandler* h) {
    if (!h) return event("read without pipe", f);
    // A host that asks again no longer takes what was still on its way.
    if (auto it = out_.find(f.pipe); it != out_.end() && !it->second.empty()) {
        // Counts the whole queue of this pipe, not just the transfer in progress.
        count(&Counters::abandonedTransfers, static_cast<unsigned>(it->second.size()));
        event("transfer superseded", f);
        out_.erase(it);
    }
    if (auto inj = takeInjection(f.pipe, Trigger::Read)) return sendStatus(f.pipe, *inj);
    // The answer goes first, and what the handler asked to send follows from deferred_. Data that
    // is present but empty gives kNoData; absent data gives the answer's own status.
    ReadAnswer a = callHandler([&] { return h->onRead(*this, f.cmd); });
    if (a.data && !a.data->empty())
        sendTransfer(f.pipe, f.cmd, std::move(*a.data));
    else
        sendStatus(f.pipe, a.data ? status::kNoData : a.status);
    runDeferred();
}

void VcomEmulator::Loop::onBlock(const Frame& f, PipeHandler* h) {
    if (!h) return sendStatus(f.pipe, status::kNoRegister);
    auto& blocks = incoming_[f.pipe];
    // A block at position 0 begins a new transfer; blocks of an interrupted
    // one must not be joined into it.
    if (f.position == 0) blocks.clear();
    blocks.emplace(f.position, f.payload);  // a repeated position keeps the first copy
    std::uint32_t echo = f.position;
    {
        std::lock_guard lock(configMutex);
        // With 2 set, two blocks are acknowledged as the count goes from 2 to 0, and the third
        // finds 0 and freezes.
        if (faults.acksBeforeFreeze && (*faults.acksBeforeFreeze)-- == 0) {
            // Frozen: this block and everything after it go unanswered.
            faults.acksBeforeFreeze.reset();
            faults.silent = true;
            return;
        }
        if (faults.wrongEchoLeft > 0) {
            --faults.wrongEchoLeft;
            // The acknowledgement of a block at position 100 then names 101.
            ++echo;
        }
    }
    enqueue(Frame::ack(f.pipe, f.cmd, echo), timingNow().ackDelay);
}

void VcomEmulator::Loop::onEnd(const Frame& f, PipeHandler* h) {
    if (!h) return event("end without pipe", f);
    std::map<std::uint32_t, Bytes> blocks;
    if (auto it = incoming_.find(f.pipe); it != incoming_.end()) {
        // The blocks are taken out whatever the outcome: after kRepeat the host has to send the
        // transfer again from its first block.
        blocks.swap(it->second);
        incoming_.erase(it);
    }
    Bytes joined;
    bool contiguous = true;
    for (const auto& [pos, b] : blocks) {
        // The map is in position order, so each block must start where the bytes so far end. After
        // 100 bytes at 0, a block at 100 joins, while one at 120 leaves a hole and one at 80
        // overlaps; both are reported as a gap.
        contiguous = contiguous && pos == joined.size();
        joined.insert(joined.end(), b.begin(), b.end());
    }
    if (!contiguous || f.size != joined.size() || crc32(joined) != f.crc) {
        count(&Counters::badTransfers);
        event(!contiguous ? "bad transfer: gap" : f.size != joined.size() ? "bad transfer: size" : "bad transfer: crc",
              f);
        return sendStatus(f.pipe, status::kRepeat);
    }
    // Comes after the checks, so a broken transfer does not use up an injection.
    if (auto inj = takeInjection(f.pipe, Trigger::TransferEnd)) return sendStatus(f.pipe, *inj);
    // A correct but empty transfer is acknowledged without reaching the handler.
    if (joined.empty()) return enqueue(Frame::ackEnd(f.pipe, f.cmd));
    count(&Counters::deliveredTransfers);
    const auto verdict = callHandler([&] { return h->onTransfer(*this, f.cmd, joined); });
    // Cleared as it is read, so the request does not carry over to a later transfer.
    const std::optional<LinkCut> cut = std::exchange(cut_, std::nullopt);
    if (cut == LinkCut::BeforeAcknowledge) {
        // The host gets no answer at all, and nothing the handler asked to send goes out.
        deferred_.clear();
        return dropConnection();
    }
    if (verdict)
        sendStatus(f.pipe, *verdict);
    else
        enqueue(Frame::ackEnd(f.pipe, f.cmd), Millis{0}, cut == LinkCut::AfterAcknowledge);
    if (cut == LinkCut::AfterAcknowledge)
        deferred_.clear();
    // Set only while the deferred work runs: the first transfer in it takes the flag, and without
    // one it lapses.
    cutNextTransfer_ = cut == LinkCut::InAnswer;
    runDeferred();
    cutNextTransfer_ = false;
}

void VcomEmulator::Loop::onAck(const Frame& f) {
    auto it = out_.find(f.pipe);
    if (it != out_.end() && !it->second.empty() && it->second.front().inFlight) {
        Transfer& t = it->second.front();
        const Frame& cur = t.plan[t.next];
        // Must name the very block in flight. A second acknowledgement of an earlier block, which
        // a resend can bring about, falls through to the unexpected ones.
        if (cur.is(VcomId::CmdSend) && cur.cmd == f.cmd && cur.position == f.position) {
            ++t.next;
            t.inFlight = false;
            t.resends = 0;
            return sendNext(f.pipe);
        }
    }
    count(&Counters::unexpectedAcks);
    event("unexpected ACK", f);
}

void VcomEmulator::Loop::onAckEnd(const Frame& f) {
    auto it = out_.find(f.pipe);
    if (it != out_.end() && !it->second.empty() && it->second.front().inFlight) {
        const Transfer& t = it->second.front();
        const Frame& cur = t.plan[t.next];
        if (cur.is(VcomId::CmdEnd) && cur.cmd == f.cmd) {
            it->second.pop_front();
            return sendNext(f.pipe);
        }
    }
    count(&Counters::unexpectedAcks);
    event("unexpected ACK_END", f);
}

// ---- register -> host transfers ----------------------------------------------

void VcomEmulator::Loop::sendTransfer(std::uint16_t pipe, std::uint16_t cmd, Bytes payload) {
    if (inHandler_) {
        deferred_.push_back([this, pipe, cmd, p = std::move(payload)]() mutable { sendTransfer(pipe, cmd, std::move(p)); });
        return;
    }
    if (payload.empty()) {
        event("empty transfer not sent");
        return updateIdle();
    }
    Transfer t;
    t.cmd = cmd;
    t.plan = plan(pipe, cmd, payload);
    t.cutAfterFirst = std::exchange(cutNextTransfer_, false);
    // If another transfer is in progress on this pipe, the sendNext() below changes nothing and
    // this one starts when its turn comes.
    out_[pipe].push_back(std::move(t));
    sendNext(pipe);
}

void VcomEmulator::Loop::sendStatus(std::uint16_t pipe, std::uint8_t result) {
    if (inHandler_) {
        deferred_.push_back([this, pipe, result] { sendStatus(pipe, result); });
        return;
    }
    enqueue(Frame::statusOf(pipe, result));
}

void VcomEmulator::Loop::sendRead(std::uint16_t pipe, std::uint16_t cmd) {
    if (inHandler_) {
        deferred_.push_back([this, pipe, cmd] { sendRead(pipe, cmd); });
        return;
    }
    enqueue(Frame::cmdRead(pipe, cmd));
}

std::vector<Frame> VcomEmulator::Loop::plan(std::uint16_t pipe, std::uint16_t cmd, const Bytes& payload) {
    std::vector<Frame> frames = cutIntoBlocks(pipe, cmd, payload);
    {
        std::lock_guard lock(configMutex);
        auto& list = faults.blocks;
        auto it = std::find_if(list.begin(), list.end(), [&](const BlockFaultPlan& p) {
            // A swap needs the following block too. With 3 blocks, a swap at index 1 needs 3 and
            // fits, while one at index 2 needs 4 and waits for a longer transfer.
            const std::size_t needed = p.index + (p.fault == BlockFault::Swap ? 2 : 1);
            return (!p.pipe || *p.pipe == pipe) && needed <= frames.size();
        });
        if (it != list.end()) {
            const auto at = frames.begin() + static_cast<std::ptrdiff_t>(it->index);
            switch (it->fault) {
                case BlockFault::Drop: frames.erase(at); break;
                case BlockFault::Duplicate: frames.insert(at, *at); break;
                case BlockFault::Swap: std::iter_swap(at, at + 1); break;
            }
            // At most one fault is used per transfer; further entries stay for later ones.
            list.erase(it);
        }
    }
    // Size and checksum come from the undamaged payload, so the host can notice a dropped block.
    // The end frame is added after the fault and is not affected by it.
    frames.push_back(Frame::blockEnd(pipe, cmd, static_cast<std::uint32_t>(payload.size()), crc32(payload)));
    return frames;
}

void VcomEmulator::Loop::sendNext(std::uint16_t pipe) {
    auto it = out_.find(pipe);
    if (it == out_.end()) return updateIdle();
    if (it->second.empty()) {
        out_.erase(it);
        return updateIdle();
    }
    Transfer& t = it->second.front();
    if (t.inFlight || t.next >= t.plan.size()) return;
    const Timing timing = timingNow();
    t.inFlight = true;
    // blockDelay is added because the frame is not written before it has passed: with a delay of
    // 20 ms and a timeout of 100 ms, the deadline is 120 ms from now.
    t.deadline = Clock::now() + timing.blockDelay + timing.ackTimeout;
    enqueue(t.plan[t.next], timing.blockDelay, t.cutAfterFirst && t.next == 0);
}

void VcomEmulator::Loop::abandonFront(std::uint16_t pipe, const char* note) {
    auto it = out_.find(pipe);
    if (it == out_.end() || it->second.empty()) return;
    count(&Counters::abandonedTransfers);
    // The journal entry needs the frame that went unanswered, so it precedes pop_front().
    event(note, it->second.front().plan[it->second.front().next]);
    it->second.pop_front();
    sendNext(pipe);
}

void VcomEmulator::Loop::checkAckTimeouts() {
    const auto now = Clock::now();
    const Timing t = timingNow();
    std::vector<std::uint16_t> expired;
    for (auto& [pipe, q] : out_) {
        if (q.empty() || !q.front().inFlight || now < q.front().deadline) continue;
        Transfer& tr = q.front();
        // With ackResends at 2, a frame goes out three times before its transfer is given up. The
        // count starts again with each acknowledged block.
        if (tr.resends < t.ackResends) {
            ++tr.resends;
            tr.deadline = now + t.ackTimeout;
            enqueue(tr.plan[tr.next]);
        } else {
            expired.push_back(pipe);
        }
    }
    // Done after the loop, because abandonFront() can erase the pipe's entry from out_, which the
    // loop is iterating over.
    for (auto pipe : expired) abandonFront(pipe, "transfer abandoned");
}

void VcomEmulator::Loop::restart(Frame startup) {
    incoming_.clear();
    for (auto& [pipe, q] : out_)
        if (!q.empty()) {
            count(&Counters::abandonedTransfers, static_cast<unsigned>(q.size()));
            event("transfer dropped by restart");
        }
    out_.clear();
    updateIdle();
    // Queued behind frames already waiting in outbox_, which is not cleared here.
    enqueue(std::move(startup));
}

// ---- helpers -------------------------------------------------------------------

std::optional<std::uint8_t> VcomEmulator::Loop::takeInjection(std::uint16_t pipe, Trigger trigger) {
    std::lock_guard lock(configMutex);
    for (auto& s : faults.statuses) {
        // Entries are tried in the order they were injected, and used-up ones are skipped.
        if (s.pipe != pipe || s.left == 0 || (s.mask & static_cast<unsigned>(trigger)) == 0) continue;
        --s.left;
        return s.result;
    }
    return std::nullopt;
}

std::shared_ptr<PipeHandler> VcomEmulator::Loop::handlerOf(std::uint16_t pipe) {
    std::lock_guard lock(configMutex);
    auto it = handlers.find(pipe);
    return it == handlers.end() ? nullptr : it->second;
}

Timing VcomEmulator::Loop::timingNow() {
    std::lock_guard lock(configMutex);
    return timing;
}

void VcomEmulator::Loop::event(std::string note, std::optional<Frame> frame, Bytes raw) {
    journal_.record({Clock::now(), Direction::Event, std::move(frame), std::move(raw), std::move(note)});
}

void VcomEmulator::Loop::resetLink() {
    incoming_.clear();
    out_.clear();
    outbox_.clear();
    updateIdle();
}

void VcomEmulator::Loop::updateIdle() {
    bool idle = true;
    // Only transfers and posted work count. A status or acknowledgement in outbox_ may still be
    // waiting to be written when idle is reported.
    for (const auto& [pipe, q] : out_) idle = idle && q.empty();
    {
        std::lock_guard lock(postMutex_);
        idle = idle && posted_.empty();
    }
    {
        std::lock_guard lock(statusMutex_);
        idle_ = idle;
    }
    statusCv_.notify_all();
}

void VcomEmulator::Loop::updateConnected() {
    {
        std::lock_guard lock(statusMutex_);
        connected_ = tcp_.has_value() || pty_.has_value();
    }
    statusCv_.notify_all();
}

// Handlers are test code: whatever they do, the loop goes on. What they ask
// the link to do waits until the register's own answer has been queued.
template <class Fn>
auto VcomEmulator::Loop::callHandler(Fn&& fn) -> decltype(fn()) {
    inHandler_ = true;
    try {
        auto r = fn();
        inHandler_ = false;
        return r;
    } catch (...) {
        // Has to be reset on this path too, or sends made after the failure would still be
        // deferred.
        inHandler_ = false;
        event("handler failed");
        // A failed onTransfer thus gives an empty verdict, and onEnd() acknowledges the transfer.
        return decltype(fn()){};
    }
}

void VcomEmulator::Loop::runDeferred() {
    auto work = std::move(deferred_);
    deferred_.clear();
    // inHandler_ is false by now, so these calls queue their frames at once.
    for (auto& fn : work) fn();
}

// ---- public interface ------------------------------------------------------------

VcomEmulator::VcomEmulator(Options options) : loop_(std::make_unique<Loop>(std::move(options), journal_)) {}
VcomEmulator::~VcomEmulator() { stop(); }

bool VcomEmulator::startTcp() { return loop_->startTcp(); }
std::uint16_t VcomEmulator::tcpPort() const { return loop_->tcpPort(); }
bool VcomEmulator::startPty() { return loop_->startPty(); }
std::string VcomEmulator::devicePath() const { return loop_->ptyPath(); }
void VcomEmulator::stop() { loop_->stop(); }

// Returns a copy made under the lock, so the caller has a consistent snapshot while the loop goes
// on.
RegisterState VcomEmulator::state() const {
    std::lock_guard lock(loop_->model->mutex);
    return loop_->model->state;
}

Counters VcomEmulator::counters() const {
    std::lock_guard lock(loop_->model->mutex);
    return loop_->model->counters;
}

// Takes effect with the next frame dispatched. A null handler leaves the pipe without one, as
// removeHandler() does.
void VcomEmulator::setHandler(std::uint16_t pipe, std::shared_ptr<PipeHandler> handler) {
    std::lock_guard lock(loop_->configMutex);
    loop_->handlers[pipe] = std::move(handler);
}

void VcomEmulator::removeHandler(std::uint16_t pipe) {
    std::lock_guard lock(loop_->configMutex);
    loop_->handlers.erase(pipe);
}

std::shared_ptr<FunctionPipe> VcomEmulator::functions(std::uint16_t pipe) {
    std::lock_guard lock(loop_->configMutex);
    auto& slot = loop_->handlers[pipe];
    // Another kind of handler in the slot is replaced, so asking for the functions of kFileCfg
    // takes CfgPipe out of service. An existing FunctionPipe is returned with what is already
    // registered on it.
    auto fp = std::dynamic_pointer_cast<FunctionPipe>(slot);
    if (!fp) {
        fp = std::make_shared<FunctionPipe>();
        slot = fp;
    }
    return fp;
}

// Changes the model's stores, which CfgPipe answers from; a handler with stores of its own does
// not see this.
void VcomEmulator::setStore(std::uint16_t command, Bytes image) {
    std::lock_guard lock(loop_->model->mutex);
    loop_->model->state.stores[command] = std::move(image);
}

Bytes VcomEmulator::store(std::uint16_t command) const {
    std::lock_guard lock(loop_->model->mutex);
    auto it = loop_->model->state.stores.find(command);
    return it == loop_->model->state.stores.end() ? Bytes{} : it->second;
}

void VcomEmulator::setVersion(VersionInfo version) {
    std::lock_guard lock(loop_->model->mutex);
    loop_->model->version = std::move(version);
}

void VcomEmulator::setTiming(Timing timing) {
    std::lock_guard lock(loop_->configMutex);
    loop_->timing = timing;
}

void VcomEmulator::queueTransfer(std::uint16_t pipe, std::uint16_t cmd, Bytes payload) {
    loop_->markBusy();
    loop_->post([l = loop_.get(), pipe, cmd, p = std::move(payload)]() mutable { l->sendTransfer(pipe, cmd, std::move(p)); });
}

void VcomEmulator::sendStatus(std::uint16_t pipe, std::uint8_t result) {
    // Does not mark the loop busy, unlike queueTransfer(), so waitIdle() may return before the
    // status is written.
    loop_->post([l = loop_.get(), pipe, result] { l->sendStatus(pipe, result); });
}

void VcomEmulator::sendRead(std::uint16_t pipe, std::uint16_t cmd) {
    loop_->post([l = loop_.get(), pipe, cmd] { l->sendRead(pipe, cmd); });
}

void VcomEmulator::sendReqStatus(std::uint16_t pipe) {
    loop_->post([l = loop_.get(), pipe] { l->enqueue(Frame::reqStatus(pipe)); });
}

void VcomEmulator::sendStartup(std::uint16_t version, std::uint16_t verApl, std::uint16_t cypher,
                               std::uint16_t pktSize, std::uint32_t timeOut) {
    // restart() drops unfinished transfers in both directions on every pipe before the start-up is
    // queued.
    loop_->post([l = loop_.get(), f = Frame::startup(pipe::kBroadcast, version, verApl, cypher, pktSize, timeOut)] {
        l->restart(f);
    });
}

void VcomEmulator::sendRaw(Bytes bytes) {
    loop_->post([l = loop_.get(), b = std::move(bytes)]() mutable { l->writeRaw(std::move(b)); });
}

bool VcomEmulator::waitIdle(Millis timeout) const { return loop_->waitIdle(timeout); }
bool VcomEmulator::waitConnected(Millis timeout) const { return loop_->waitConnected(timeout); }

void VcomEmulator::injectStatus(std::uint16_t pipe, std::uint8_t result, unsigned times, Trigger trigger) {
    std::lock_guard lock(loop_->configMutex);
    loop_->faults.statuses.push_back({pipe, result, times, static_cast<unsigned>(trigger)});
}

void VcomEmulator::injectBlockFault(BlockFault fault, std::size_t blockIndex, std::optional<std::uint16_t> pipe) {
    std::lock_guard lock(loop_->configMutex);
    loop_->faults.blocks.push_back({fault, blockIndex, pipe});
}

void VcomEmulator::corruptCrc(unsigned times, std::optional<VcomId> id) {
    std::lock_guard lock(loop_->configMutex);
    // Replaces an earlier count and filter. Without an id any frame is damaged, but raw bytes are
    // left alone.
    loop_->faults.corruptLeft = times;
    loop_->faults.corruptId = id;
}

void VcomEmulator::setSilent(bool silent) {
    std::lock_guard lock(loop_->configMutex);
    // False also lifts a freeze, since freezeAfterAcks() ends by setting this same flag.
    loop_->faults.silent = silent;
}

void VcomEmulator::freezeAfterAcks(unsigned acks) {
    std::lock_guard lock(loop_->configMutex);
    // With 0 the very next block already goes unanswered.
    loop_->faults.acksBeforeFreeze = acks;
}

void VcomEmulator::ignoreNext(unsigned frames) {
    std::lock_guard lock(loop_->configMutex);
    loop_->faults.ignoreLeft = frames;
}

void VcomEmulator::dropConnection() {
    loop_->post([l = loop_.get()] { l->dropConnection(); });
}

void VcomEmulator::wrongAckEcho(unsigned times) {
    std::lock_guard lock(loop_->configMutex);
    loop_->faults.wrongEchoLeft = times;
}

void VcomEmulator::setNoiseBetweenFrames(Bytes noise) {
    std::lock_guard lock(loop_->configMutex);
    loop_->faults.noise = std::move(noise);
}

}  // namespace vcomemu
