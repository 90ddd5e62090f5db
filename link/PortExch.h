// The synchronous port of an FR-family register: one command frame out, one
// answer in, each bounded by a time-out. The serial and USB ports implement
// it; the port arbiter (ThreadPushForward) is its only caller.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace lumo::trexch {

// Results of the port operations. Positive values are byte counts; the FR
// family maps each negative code to a user text.
enum PortResult : int {
  ERR_WRITE_ALL = -1,
  ERR_RECV_PACK = -2,
  ERR_MINIMAL_PACK_LENG = -3,
  ERR_SMALL_OUT_BUFFER = -4,
  ERR_RECV_PACK_TIMEOT = -6,
  ERR_INVALID_ARGS = -7,
  ERR_WRITE_PACK_TIMEOT = -8,
  ERR_USB_READ_STATUS = -9,
  ERR_GET_ANSWER_LENG = -10,
  ABORT_BY_ANOTHER_THREAD = -50,
  BUSY_BY_ANOTHER_THREAD = -51,
  ERR_READ_ERROR = -1000,  // minus the error value of a failed serial read
};

// Every pause, poll period and time limit of the FR ports and their arbiter,
// with the values the registers are built for. Tests never change them; they
// run the ports on a scaled or simulated PortClock instead.
struct PortTimes {
  using ms = std::chrono::milliseconds;
  ms frameRest{1000};       // serial: the rest of a frame after its STX
  ms workingExtend{300};    // serial and USB: each "still working" signal
  ms resetPoll{1};          // WaitResetOp polling period
  // Arbiter: the longest a main-side call waits for the sub side's running
  // exchange to end by itself (its write, a read held up to the global limit
  // by working signals, the rest of the frame and an ENQ reply).
  ms subExchangeWait{75000};
  ms subLetGoPoll{1};       // that wait's polling period on a simulated clock
  ms usbReadPause{50};      // USB: every read starts with this pause
  ms usbPoll{50};           // USB: status, length and data polling period
  ms usbTransfer{200};      // USB: libusb time-out of control requests and bulk reads
  std::chrono::seconds readGlobal{60};  // serial and USB: hard limit of one read
};
inline constexpr PortTimes kPortTimes{};

// The time base of a port. The system clock runs spans as given; a scaled
// clock runs every span (time-outs passed by callers included) divided by a
// factor, so that tests exercise the production table quickly; a simulated
// clock (tests only) advances when a port sleeps.
class PortClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using nanoseconds = std::chrono::nanoseconds;

  explicit PortClock(unsigned divisor = 1) : divisor_(divisor == 0 ? 1 : divisor) {}
  virtual ~PortClock() = default;

  virtual time_point now() const { return std::chrono::steady_clock::now(); }
  virtual void sleepFor(nanoseconds d) const;
  // Whether deadlines of this clock may be handed to real waits (asio).
  virtual bool isRealTime() const { return true; }

  // A production span as this clock runs it, and back.
  nanoseconds span(nanoseconds production) const { return production / divisor_; }
  nanoseconds spanMs(uint32_t ms) const { return span(std::chrono::milliseconds(ms)); }
  std::chrono::milliseconds production(nanoseconds real) const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(real * divisor_);
  }

  static std::shared_ptr<const PortClock> system();
  static std::shared_ptr<const PortClock> scaled(unsigned divisor);

 private:
  unsigned divisor_;
};

class PortExch {
 public:
  explicit PortExch(std::string name,
                    std::shared_ptr<const PortClock> clock = PortClock::system());
  virtual ~PortExch();
  PortExch(const PortExch&) = delete;
  PortExch& operator=(const PortExch&) = delete;

  virtual int ReadFunc(uint32_t timeout_ms, uint8_t* buf, uint32_t size) = 0;
  virtual int WriteFunc(uint32_t timeout_ms, const uint8_t* data, uint32_t count) = 0;
  // Called from another thread: asks the running operation to let go and
  // waits for it; true when no operation runs any more.
  virtual bool WaitResetOp(uint32_t timeout_ms);
  virtual int TestPort(uint32_t timeout_ms) = 0;

  const PortClock& clock() const { return *clock_; }

  // A hard end for every read of the port while it is set: the holder of the
  // port bounds a whole exchange with it, the register's "working" stream
  // and the rest of a frame included, which otherwise run to the global read
  // limit. Set and cleared only by the thread holding the port.
  void setReadCeiling(PortClock::time_point ceiling) {
    readCeiling_.store(ceiling.time_since_epoch().count());
  }
  void clearReadCeiling() { readCeiling_.store(0); }
  // The global limit of a read starting now, cut by the ceiling.
  PortClock::time_point readLimit() const {
    const PortClock::time_point global =
        clock_->now() + clock_->span(std::chrono::seconds(global_timeout_s));
    const auto ceiling = readCeiling_.load();
    if (ceiling == 0)
      return global;
    return std::min(global, PortClock::time_point(PortClock::time_point::duration(ceiling)));
  }

  const std::string portname;
  const uint32_t global_timeout_s = static_cast<uint32_t>(kPortTimes.readGlobal.count());
  std::atomic<bool> in_operation{false};
  std::atomic<bool> reset_request{false};
  std::atomic<bool> trace_enabled{true};

 protected:
  // Marks a read or write as running for as long as it lives.
  class OperationScope {
   public:
    explicit OperationScope(PortExch& port) : port_(port) { port_.in_operation = true; }
    ~OperationScope() { port_.in_operation = false; }
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

   private:
    PortExch& port_;
  };

  bool tracing() const { return trace_enabled.load(); }
  std::shared_ptr<const PortClock> clockPtr() const { return clock_; }

 private:
  std::shared_ptr<const PortClock> clock_;
  std::atomic<PortClock::time_point::rep> readCeiling_{0};
};

}  // namespace lumo::trexch
