/*
 * Serves a pseudo-terminal as a cash register would, on a thread of its own, while tests script
 * and inspect it from other threads. Bytes from the host pass through the frame receiver; each
 * frame is matched against fault plans and result rules, handed to the register model if neither
 * takes it over, journalled, and only then answered on the wire. Settings, state and journal sit
 * behind one mutex, and the answer's settings are copied out under it, so sending never holds the
 * lock. A pipe wakes the thread from its waits when the emulator is stopped.
 */
#include "tests/emulators/fr/FrEmulator.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/emulators/fr/FrModel.h"
#include "tests/emulators/fr/FrPty.h"

namespace tv::fremu {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bytes a noisy line puts in front of a frame: none of them is STX, ENQ or
// ACK, so the host has to skip them while looking for the frame.
constexpr uint8_t kLineNoise[] = {0x00, 0xFF, 0x13, 0x11, 0x55, 0x0D, 0x0A};

// A passed deadline gives 0, since poll would take a negative timeout as a wait without end. Parts
// of a millisecond are cut off: 0.9 ms left also gives 0.
int remainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Takes one use of the first matching entry of a counted list; entries whose
// count reaches 0 leave the list.
template <typename T, typename Match>
std::optional<T> consumeFirst(std::vector<T>& list, Match match) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        // A count of 0 never matches, and a negative one matches without being used up.
        if (it->count == 0 || !match(*it)) continue;
        // Copied before the erase, which would invalidate the iterator. With a count of 2 the
        // caller gets the entry and 1 stays in the list; with a count of 1 the entry goes.
        T taken = *it;
        if (it->count > 0 && --it->count == 0) list.erase(it);
        return taken;
    }
    return std::nullopt;
}

}  // namespace

struct FrEmulator::Impl {
    // Everything below the lock is shared with the tests' threads.
    mutable std::mutex mu;
    // Signalled by append after each new entry; waitFor sleeps on it together with the mutex.
    mutable std::condition_variable journalChanged;
    EmulatorOptions options;
    RegisterState state;
    std::vector<JournalEntry> journal;
    std::vector<ResultRule> rules;
    std::vector<FaultPlan> faults;
    WireShape shape;
    std::function<void(const JournalEntry&)> observer;

    // Owned by the serving thread while it runs.
    PtyMaster pty;
    // The thread polls end 0 and stop() writes one byte to end 1. The waits here only poll and
    // never read that byte, so once it is written each later wait ends as well.
    int wake[2] = {-1, -1};
    std::thread thread;
    // Set by start() and stop(), not by the thread. If run() ends by itself this stays true, so
    // that stop() still joins the thread and closes the descriptors.
    std::atomic<bool> running{false};
    FrameReceiver receiver;
    // When the host last sent something; the age of an incomplete frame is measured from here.
    Clock::time_point lastInput = Clock::now();

    // What the thread sends for one command, decided under the lock.
    struct Reply {
        uint8_t command = 0;
        Bytes frame;
        // Kept beside the finished frame because some faults encode it again with another command
        // byte or a shorter length.
        Bytes answerPayload;
        std::optional<Fault> fault;
        Bytes replacement;
        milliseconds delay{0};
        // Copies, so a test that changes the shape or the timings affects the next command and not
        // the answer being sent.
        WireShape shape;
        EmulatorTimings timings;
    };
    // Only Byte lets an answer go on; after the other three it is given up.
    enum class Wait { Byte, Frame, Timeout, Stopped };

    // The state is copied from the options after they were moved in, which relies on options being
    // declared before state.
    explicit Impl(EmulatorOptions opts) : options(std::move(opts)), state(options.initial) {}

    void append(JournalEntry entry) {
        std::function<void(const JournalEntry&)> notify;
        {
            std::lock_guard lock(mu);
            journal.push_back(entry);
            // A copy, because setObserver may replace the function while this thread is calling
            // it.
            notify = observer;
        }
        journalChanged.notify_all();
        // Outside the lock, so an observer may call back into the emulator.
        if (notify) notify(entry);
    }

    // --- serving thread -------------------------------------------------------
    void run() {
        while (true) {
            // With no frame begun the thread sleeps until input or stop(). Within a frame it
            // sleeps for the rest of the gap: 300 ms after the last byte, a gap of 1000 ms leaves
            // 700.
            int timeout = -1;
            if (receiver.midFrame()) timeout = remainingMs(lastInput + frameGap());
            pollfd fds[2] = {{pty.fd(), POLLIN, 0}, {wake[0], POLLIN, 0}};
            const int n = ::poll(fds, 2, timeout);
            // An interrupted poll goes on: both revents are still 0 from the initialization, so
            // nothing is read in this round.
            if (n < 0 && errno != EINTR) break;
            // Looked at before the input, so stop() wins even when the host keeps sending.
            if (fds[1].revents & POLLIN) break;
            if (fds[0].revents & POLLIN) {
                const Bytes bytes = readAvailable();
                if (!bytes.empty()) {
                    receiver.feed(bytes);
                    lastInput = Clock::now();
                }
            } else if (fds[0].revents & (POLLHUP | POLLERR)) {
                // No slave open at this moment; do not spin.
                if (!sleepFor(milliseconds(10))) break;
            }
            drainEvents();
            // Checked after draining, so complete frames are served before an unfinished rest is
            // dropped.
            if (receiver.midFrame() && Clock::now() - lastInput >= frameGap()) receiver.reset();
        }
    }

    // Read under the lock: a test may call setTimings while the thread runs.
    std::chrono::milliseconds frameGap() const {
        std::lock_guard lock(mu);
        return options.timings.frameGap;
    }

    // Ends when read returns 0 or an error such as EAGAIN. The descriptor therefore has to be
    // non-blocking, or the thread would hang here and miss stop().
    Bytes readAvailable() {
        Bytes out;
        uint8_t buf[4096];
        while (true) {
            const ssize_t n = ::read(pty.fd(), buf, sizeof buf);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    void drainEvents() {
        // Serving a frame can feed the receiver again through waitHostByte; the loop then takes up
        // those frames too, in order of arrival.
        while (auto ev = receiver.next()) {
            if (ev->kind == FrameReceiver::Event::Frame) {
                serve(ev->frame);
            } else {
                JournalEntry e;
                e.kind = JournalEntry::Stray;
                e.raw = {ev->stray};
                append(std::move(e));
            }
        }
    }

    void serve(const ReceivedFrame& frame) {
        JournalEntry entry;
        entry.command = frame.command;
        entry.payload = frame.payload;
        entry.raw = frame.raw;
        entry.crcOk = frame.crcOk;
        Reply reply;
        {
            std::lock_guard lock(mu);
            // Flags and status are filled in before the outcome is known, so refusals carry them
            // as well.
            Answer answer;
            answer.command = frame.command;
            answer.flags = options.flags;
            answer.status = options.status;
            // Selector first, so that rules and fault plans can match it.
            // Built with a value in place rather than from a conditional
            // expression: GCC reads the latter's empty branch as a value that
            // may be uninitialized when the optionals are compared below.
            std::optional<uint16_t> selector;
            // A payload with a bad CRC is not decoded. The selector then stays empty, and only
            // plans without a selector can match the frame.
            if (frame.crcOk)
                selector = selectorOf(frame.command, frame.payload, entry);
            // Taken before the CRC is looked at, so a damaged frame also uses up one count of a
            // matching plan.
            const auto plan = consumeFirst(faults, [&](const FaultPlan& f) {
                return (!f.command || *f.command == frame.command) &&
                       (!f.selector || f.selector == selector);
            });
            if (plan) {
                reply.fault = plan->fault;
                reply.replacement = plan->bytes;
                reply.delay = plan->delay;
            }
            if (!frame.crcOk) {
                answer.code = kBadCrc;
            } else if (reply.fault == Fault::LostCommand) {
                // The command never reached the register's logic.
            } else {
                // A matching rule answers in place of the model, which leaves the register state
                // as it was. Lost and damaged commands do not use up a rule.
                const auto rule = consumeFirst(rules, [&](const ResultRule& r) {
                    return r.command == frame.command && (!r.selector || r.selector == selector);
                });
                if (rule) {
                    answer.code = rule->code;
                } else {
                    ModelContext ctx{state, options.identity, options.quirks};
                    Outcome out = handleCommand(ctx, frame.command, frame.payload, entry);
                    answer.code = out.code;
                    // Data goes out only with success; a failure is answered by its code alone.
                    if (out.code == kOk) answer.data = std::move(out.data);
                    // A printer that fails after the fiscal drive took the
                    // document: the register reports the failure all the same.
                    if (plan && plan->fault == Fault::RefuseAfterActing) {
                        // The model has already changed the state by now; only the answer is
                        // turned into a refusal.
                        answer.code = plan->code;
                        answer.data.clear();
                    }
                }
            }
            reply.command = frame.command;
            reply.answerPayload = encodeAnswerPayload(answer);
            reply.frame = encodeFrame(frame.command, reply.answerPayload);
            reply.shape = shape;
            reply.timings = options.timings;
            entry.answerCode = answer.code;
            // Tells that an answer is sent, not that the host can use it: BadCrc and Truncated
            // count as answered.
            entry.answered = !reply.fault || (*reply.fault != Fault::Silence && *reply.fault != Fault::EnqFlood &&
                                              *reply.fault != Fault::LostCommand);
        }
        // Before the first byte goes out, so a test that has received the answer finds the entry
        // in the journal. The answer is already encoded, so a state change made by the observer
        // shows from the next command on.
        append(std::move(entry));
        transmit(reply);
    }

    // The bytes of the answer as the fault shapes them.
    static Bytes shapeFrame(const Reply& r) {
        const std::span<const uint8_t> payload(r.answerPayload);
        Bytes wire = r.frame;
        if (!r.fault) return wire;
        switch (*r.fault) {
        // The CRC ends the frame, so inverting the last byte breaks it: 0x3C becomes 0xC3.
        case Fault::BadCrc: wire.back() ^= 0xFF; break;
        // The CRC is computed over the changed command byte and is valid, so only the echo check
        // can reject this frame. The cast wraps 0xFF to 0x00.
        case Fault::WrongEcho: wire = encodeFrame(static_cast<uint8_t>(r.command + 1), payload); break;
        // This case and the next need an answer payload of at least 2 and 3 bytes; span's first()
        // must not ask for more than there is.
        case Fault::ShortFrame: wire = encodeFrame(r.command, payload.first(2)); break;
        case Fault::TinyLength: wire = encodeFrame(r.command, payload.first(3)); break;
        // At most 5 bytes, and at least one fewer than the whole frame, so the frame can never be
        // complete.
        case Fault::StallAfterStx: wire.resize(std::min<size_t>(wire.size() - 1, 5)); break;
        case Fault::Truncated: wire.resize(wire.size() - FrameLayout::crcSize); break;
        case Fault::NoiseBeforeStx: wire.insert(wire.begin(), std::begin(kLineNoise), std::end(kLineNoise)); break;
        case Fault::Replace: wire = r.replacement; break;
        case Fault::Late:
        case Fault::RefuseAfterActing: break;
        // For these three transmit returns before it asks for a frame.
        case Fault::Silence:
        case Fault::LostCommand:
        case Fault::EnqFlood: wire.clear(); break;
        }
        return wire;
    }

    // Sends in a fixed order: ACKs, ENQ rounds, pauses, then the frame in chunks. A false from
    // write or sleepFor abandons the rest, so that stop() need not wait for a slow answer to
    // finish.
    void transmit(const Reply& r) {
        if (r.fault == Fault::Silence || r.fault == Fault::LostCommand) return;
        for (int i = 0; i < r.shape.leadingAcks; ++i) {
            if (!write({kAck}) || !sleepFor(r.shape.ackInterval)) return;
        }
        for (uint8_t status : r.shape.enqStatuses) {
            if (!write({kEnq}) || !sleepFor(r.shape.enqStatusDelay) || !write({status})) return;
            // On silence or a new frame from the host the answer is dropped, though the command
            // has already been carried out.
            if (waitHostByte(r.timings.enqReplyWait, r.command) != Wait::Byte) return;
        }
        if (r.fault == Fault::EnqFlood) return flood(r);
        // Commands that come meanwhile wait in the line, and are answered
        // in their turn after this one.
        if (r.fault == Fault::Late && !sleepFor(r.delay)) return;
        // The pauses add up: a Late delay of 600 ms, an answerDelay of 50 and a command delay of
        // 100 start the answer after 750 ms.
        if (!sleepFor(r.shape.answerDelay)) return;
        if (auto it = r.shape.commandDelays.find(r.command); it != r.shape.commandDelays.end())
            if (!sleepFor(it->second)) return;
        const Bytes wire = shapeFrame(r);
        // Size 0 means the whole frame in one write. A frame of 10 bytes in chunks of 4 goes out
        // as 4, 4 and 2, with a pause after the first two only.
        const size_t chunk = r.shape.chunkSize ? r.shape.chunkSize : wire.size();
        for (size_t pos = 0; pos < wire.size(); pos += chunk) {
            const size_t n = std::min(chunk, wire.size() - pos);
            if (!write(std::span(wire).subspan(pos, n))) return;
            if (pos + n < wire.size() && !sleepFor(r.shape.chunkInterval)) return;
        }
    }

    // A register that keeps asking: ENQ after ENQ for as long as the host
    // replies, never the answer.
    void flood(const Reply& r) {
        while (true) {
            if (!write({kEnq, 0x00})) return;
            if (waitHostByte(r.timings.enqReplyWait, r.command) != Wait::Byte) return;
            if (!sleepFor(r.timings.enqFloodInterval)) return;
        }
    }

    bool write(std::span<const uint8_t> bytes) { return pty.writeAll(bytes, wake[0]); }
    bool write(std::initializer_list<uint8_t> bytes) { return write(std::span(bytes.begin(), bytes.size())); }

    // Sleeps unless stop() wakes the thread first (then false).
    bool sleepFor(milliseconds pause) {
        if (pause.count() <= 0) return true;
        pollfd fd{wake[0], POLLIN, 0};
        const auto deadline = Clock::now() + pause;
        while (true) {
            const int left = remainingMs(deadline);
            // Less than a millisecond left counts as slept.
            if (left == 0) return true;
            if (::poll(&fd, 1, left) > 0 && (fd.revents & POLLIN)) return false;
        }
    }

    // The host's reply to an ENQ. A new frame instead means the host gave up
    // on this answer: its bytes go back to the receiver.
    Wait waitHostByte(milliseconds timeout, uint8_t command) {
        // One deadline for the whole wait, so interruptions and empty reads do not lengthen it.
        const auto deadline = Clock::now() + timeout;
        while (true) {
            const int left = remainingMs(deadline);
            if (left == 0) return Wait::Timeout;
            pollfd fds[2] = {{pty.fd(), POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, left) < 0 && errno != EINTR) return Wait::Stopped;
            if (fds[1].revents & POLLIN) return Wait::Stopped;
            if (!(fds[0].revents & POLLIN)) continue;
            Bytes bytes = readAvailable();
            if (bytes.empty()) continue;
            lastInput = Clock::now();
            // Only the first byte decides: STX starts a new frame, and anything else is taken as
            // the reply, whatever its value.
            if (bytes.front() == kStx) {
                receiver.feed(bytes);
                return Wait::Frame;
            }
            JournalEntry e;
            e.kind = JournalEntry::EnqReply;
            e.command = command;
            e.raw = {bytes.front()};
            append(std::move(e));
            // Bytes behind the reply may begin the next command, so they go to the receiver
            // instead of being lost.
            receiver.feed(std::span(bytes).subspan(1));
            return Wait::Byte;
        }
    }
};

FrEmulator::FrEmulator() : FrEmulator(EmulatorOptions{}) {}

FrEmulator::FrEmulator(EmulatorOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// The thread works on Impl and must be joined before that is freed; destroying a joinable
// std::thread would also end the process.
FrEmulator::~FrEmulator() { stop(); }

// State, journal, rules and faults are not reset, so a start after stop() carries on from them.
bool FrEmulator::start() {
    if (impl_->running) return true;
    if (::pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    if (!impl_->pty.open()) {
        // The close calls may overwrite errno, which the caller reads to learn the reason.
        const int saved = errno;
        ::close(impl_->wake[0]);
        ::close(impl_->wake[1]);
        impl_->wake[0] = impl_->wake[1] = -1;
        errno = saved;
        return false;
    }
    // Drops a partial frame left by an earlier run. This has to come before the thread starts,
    // since the receiver belongs to it from then on.
    impl_->receiver.reset();
    impl_->running = true;
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
    return true;
}

void FrEmulator::stop() {
    if (!impl_->running) return;
    const uint8_t byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(impl_->wake[1], &byte, 1);
    // The descriptors are closed only after the join, or the thread could poll a closed or reused
    // number. For the same reason of joining, an observer must not call stop(): it runs on this
    // very thread.
    impl_->thread.join();
    impl_->pty.close();
    ::close(impl_->wake[0]);
    ::close(impl_->wake[1]);
    impl_->wake[0] = impl_->wake[1] = -1;
    impl_->running = false;
}

bool FrEmulator::running() const { return impl_->running; }

std::string FrEmulator::devicePath() const { return impl_->pty.slavePath(); }

std::vector<JournalEntry> FrEmulator::journal() const {
    std::lock_guard lock(impl_->mu);
    return impl_->journal;
}

std::vector<JournalEntry> FrEmulator::commands(uint8_t command) const {
    std::lock_guard lock(impl_->mu);
    std::vector<JournalEntry> out;
    for (const auto& e : impl_->journal)
        if (e.kind == JournalEntry::Command && e.command == command) out.push_back(e);
    return out;
}

// Frames with a bad CRC are absent here, as their operation is never decoded, while commands()
// does return them.
std::vector<JournalEntry> FrEmulator::operations(uint16_t op) const {
    std::lock_guard lock(impl_->mu);
    std::vector<JournalEntry> out;
    for (const auto& e : impl_->journal)
        if (e.kind == JournalEntry::Command && e.operation == op && e.command == kCmdTlvOperation) out.push_back(e);
    return out;
}

// A call of the previous observer may still be under way on return, so what it captured has to
// live on until then.
void FrEmulator::setObserver(std::function<void(const JournalEntry&)> observer) {
    std::lock_guard lock(impl_->mu);
    impl_->observer = std::move(observer);
}

void FrEmulator::clearJournal() {
    std::lock_guard lock(impl_->mu);
    impl_->journal.clear();
}

// Entries already in the journal count, so call clearJournal() first to wait for a new one. The
// predicate runs under the lock and must not call methods that take it. False means the time ran
// out.
bool FrEmulator::waitFor(const std::function<bool(const JournalEntry&)>& pred, milliseconds timeout) const {
    std::unique_lock lock(impl_->mu);
    return impl_->journalChanged.wait_for(lock, timeout, [&] {
        return std::any_of(impl_->journal.begin(), impl_->journal.end(), pred);
    });
}

bool FrEmulator::waitForCommand(uint8_t command, milliseconds timeout) const {
    return waitFor([command](const JournalEntry& e) {
        return e.kind == JournalEntry::Command && e.command == command;
    }, timeout);
}

RegisterState FrEmulator::state() const {
    std::lock_guard lock(impl_->mu);
    return impl_->state;
}

// The change runs under the lock, so the thread never sees it half done; it must not call back
// into the emulator's locking methods.
void FrEmulator::updateState(const std::function<void(RegisterState&)>& change) {
    std::lock_guard lock(impl_->mu);
    change(impl_->state);
}

void FrEmulator::setIdentity(const Identity& identity) {
    std::lock_guard lock(impl_->mu);
    impl_->options.identity = identity;
}

void FrEmulator::setFlags(uint16_t flags) {
    std::lock_guard lock(impl_->mu);
    impl_->options.flags = flags;
}

void FrEmulator::setStatus(uint8_t status) {
    std::lock_guard lock(impl_->mu);
    impl_->options.status = status;
}

void FrEmulator::setQuirks(const CodePageQuirks& quirks) {
    std::lock_guard lock(impl_->mu);
    impl_->options.quirks = quirks;
}

void FrEmulator::setTimings(const EmulatorTimings& timings) {
    std::lock_guard lock(impl_->mu);
    impl_->options.timings = timings;
}

void FrEmulator::setShift(bool open, uint16_t number, uint32_t openTime, uint16_t receipts) {
    // Shift takes the receipt count before the opening time, the reverse of this method's
    // parameters.
    updateState([&](RegisterState& s) { s.shift = Shift{open, number, receipts, openTime}; });
}

void FrEmulator::setClock(uint32_t seconds) {
    updateState([&](RegisterState& s) { s.clock = seconds; });
}

// Replaces only the phase, the registration and the shift; the rest of the state, parameter
// overrides included, stays.
void FrEmulator::setUnregistered() {
    updateState([](RegisterState& s) {
        s.phase = FnPhase::Ready;
        s.registration = Registration{0, "", "", 0, 0, 0, 0, 0};
        s.shift = Shift{};
    });
}

void FrEmulator::queueOfdMessage(Bytes message) {
    updateState([&](RegisterState& s) { s.ofd.outgoing.push_back(std::move(message)); });
}

void FrEmulator::setParamOverride(uint16_t param, uint16_t tag, Bytes value) {
    updateState([&](RegisterState& s) { s.paramOverrides[param] = {tag, std::move(value)}; });
}

void FrEmulator::clearParamOverride(uint16_t param) {
    updateState([&](RegisterState& s) { s.paramOverrides.erase(param); });
}

// The oldest matching rule wins. An unlimited rule for a whole command therefore hides a later one
// for a single operation of it.
void FrEmulator::addResultRule(const ResultRule& rule) {
    std::lock_guard lock(impl_->mu);
    impl_->rules.push_back(rule);
}

void FrEmulator::failCommand(uint8_t command, uint16_t code, int count) {
    addResultRule({command, std::nullopt, code, count});
}

void FrEmulator::failOperation(uint16_t op, uint16_t code, int count) {
    addResultRule({kCmdTlvOperation, op, code, count});
}

void FrEmulator::failParameter(uint16_t param, uint16_t code, int count) {
    addResultRule({kCmdReadParam, param, code, count});
}

// One command uses one plan: after BadCrc and then Silence, each with a count of 1, the first
// answer is damaged and the second missing.
void FrEmulator::injectFault(const FaultPlan& plan) {
    std::lock_guard lock(impl_->mu);
    impl_->faults.push_back(plan);
}

void FrEmulator::injectFault(Fault fault, int count) { injectFault(FaultPlan{fault, std::nullopt, count}); }

void FrEmulator::setWireShape(const WireShape& shape) {
    std::lock_guard lock(impl_->mu);
    impl_->shape = shape;
}

void FrEmulator::clearFaults() {
    std::lock_guard lock(impl_->mu);
    impl_->rules.clear();
    impl_->faults.clear();
    impl_->shape = WireShape{};
}

}  // namespace tv::fremu
