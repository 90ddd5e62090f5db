// The OFD relay of one FR-family register. The register builds its messages
// for the fiscal data operator itself but has no network of its own: a
// background thread asks it once for the OFD server's address and port, then
// every turn fetches one message (0xA1), sends it to the server over a TCP
// connection of its own, reads the server's answer and hands it back to the
// register (0xA2 kind 0). Messages and answers pass through unchanged; only
// the length field of the answer's transport header is read.
//
// The thread is the sub side of the register's port arbiter: it holds the
// port only for one register exchange at a time, a command waits for that
// exchange to end and then goes first, and the sender's next exchange waits
// for a later turn.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "devices/fr/FrTimeouts.h"
#include "devices/fr/TrExch.h"
#include "link/ThreadPushForward.h"

namespace lumo::trexch {

// Transport header of an OFD server's answer: 30 bytes, the body length a
// little-endian u16 at offset 24; the whole answer is body + header.
struct OfdTransportLayout {
    static constexpr std::size_t headerSize = 30;
    static constexpr std::size_t bodyLengthOffset = 24;
    // Bytes needed before the body length is known.
    static constexpr std::size_t bodyLengthKnown = bodyLengthOffset + 2;
};

// Tells how much of an OFD answer is still to come. The whole answer goes
// back to the register in one data block, which bounds it.
class OfdAnswerRule {
public:
    explicit OfdAnswerRule(std::size_t maxAnswer) : maxAnswer_(maxAnswer) {}

    enum class Verdict { More, Complete, TooLong };
    // `received` holds the bytes so far; `wanted` receives how many more to
    // read (More only). Never asks for bytes beyond the answer's end.
    Verdict check(std::span<const std::uint8_t> received, std::size_t& wanted) const;
    // The answer's whole size once the header tells it.
    static std::optional<std::size_t> totalSize(std::span<const std::uint8_t> received);

    std::size_t maxAnswer() const { return maxAnswer_; }

private:
    std::size_t maxAnswer_;
};

class OfdSender : public std::enable_shared_from_this<OfdSender> {
public:
    // `times` are the production values; tests pass a table whose turns come
    // faster.
    static std::shared_ptr<OfdSender> create(std::shared_ptr<ThreadPushForward> arbiter,
                                             const FrTimeouts& times = kFrTimeouts);
    virtual ~OfdSender();
    OfdSender(const OfdSender&) = delete;
    OfdSender& operator=(const OfdSender&) = delete;

    // Starts the thread once; a second call while it runs does nothing.
    // Throws std::bad_weak_ptr for a sender not held by a shared pointer and
    // std::system_error when no thread can be made.
    void start_thread();
    // Asks the thread to stop, wakes it, pulls it off the port and waits up
    // to the time-out for it to end. True when it is not running (or ended).
    bool wait_stop(std::uint32_t timeoutMs);
    // Waits, without a time limit, until a stopping thread has let go of the
    // sender and its port. Only call after wait_stop.
    void wait_ended();
    bool running() const;

    // The first TCP address of host and port as text; 0, or -1 when the
    // resolver fails.
    int resolve(const std::string& host, std::uint16_t port, std::string& out);
    // One TCP exchange: connect, write the message, read the whole answer.
    // True with the answer in `answer` (answerLength bytes).
    bool send_to_ofd(const std::string& address, std::uint16_t port, const std::uint8_t* message,
                     std::uint16_t count, std::vector<std::uint8_t>& answer,
                     std::uint32_t& answerLength);

    // The answers this sender hands to the register are at most this long.
    static constexpr std::size_t kMaxAnswer = 19492;

private:
    OfdSender(std::shared_ptr<ThreadPushForward> arbiter, const FrTimeouts& times);

    // State the thread and its starter share; it outlives the sender, so the
    // thread can report its end after letting go of the sender.
    struct Life {
        std::mutex mutex;
        std::condition_variable cv;
        bool running = false;
        std::thread::id thread;
    };
    static void threadMain(std::shared_ptr<OfdSender> self, std::shared_ptr<Life> life);

    void thread_func();
    // Reads the OFD server's address (61) and port (62) from the register.
    void readSettings(std::string& host, std::uint16_t& port, bool& settingsRead);
    void relayStep(const std::string& host, std::uint16_t port);
    // Sleeps for a production span; true when a stop request cut it short.
    bool pause(std::chrono::milliseconds span);
    bool stopRequested() const { return stop_thread.load(); }
    const PortClock& clock() const;

    const FrTimeouts times_;
    std::shared_ptr<ThreadPushForward> arbiter_;
    std::shared_ptr<TrExch> exch_;
    std::atomic<bool> stop_thread{false};
    std::atomic<bool> thread_work{false};
    std::shared_ptr<Life> life_ = std::make_shared<Life>();
    std::mutex sleepMutex_;
    std::condition_variable sleepCv_;
};

} // namespace lumo::trexch
