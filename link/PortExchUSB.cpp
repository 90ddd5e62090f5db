/*
 * Talks to a USB register through libusb: control requests carry status, answer length and
 * one-byte replies, and bulk transfers carry the frames. The constructor initialises the backend,
 * lists the devices, then opens and claims the one the port name selects, so a constructed port is
 * ready for use. A read passes through three phases, waiting for the done status, waiting for a
 * non-zero answer length and fetching the data, which share one ReadWindow of deadlines. A write
 * first requires the done status, except for a single byte, which goes out as a control request.
 */
#include "link/PortExchUSB.h"

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <libusb.h>

#include "common/Logger.h"

namespace lumo::trexch {
namespace {

using P = FrUsbProtocol;

std::string threadId()
{
    std::ostringstream os;
    os << std::this_thread::get_id();
    return os.str();
}

// Owns the libusb context, the device list and one handle. The order of use is init, listDevices,
// open, claimInterface. Results are libusb's own codes, negative on error, and calls that need a
// handle return LIBUSB_ERROR_NO_DEVICE when there is none.
class LibusbBackend final : public platform::UsbBackend {
public:
    // Does no harm after an explicit exit(), since each pointer is nulled once it is released.
    ~LibusbBackend() override { exit(); }

    int init() override { return libusb_init(&ctx_); }

    // Keeps the libusb list after returning, because open() takes a position in it. Each entry
    // gets an info, even when its descriptor cannot be read, so that positions in devices and in
    // list_ stay equal.
    int listDevices(std::vector<platform::UsbDeviceInfo>& devices) override
    {
        freeList();
        devices.clear();
        const ssize_t n = libusb_get_device_list(ctx_, &list_);
        if (n < 0) {
            // After an error the list pointer holds nothing that may be freed, so freeList must
            // not see it.
            list_ = nullptr;
            return static_cast<int>(n);
        }
        count_ = static_cast<size_t>(n);
        for (size_t i = 0; i < count_; ++i) {
            platform::UsbDeviceInfo info;
            // Zeroed so that a failed descriptor read leaves both ids at 0 instead of stray
            // values.
            libusb_device_descriptor d{};
            info.descriptorOk = libusb_get_device_descriptor(list_[i], &d) == 0;
            info.vendorId = d.idVendor;
            info.productId = d.idProduct;
            info.bus = libusb_get_bus_number(list_[i]);
            info.address = libusb_get_device_address(list_[i]);
            devices.push_back(info);
        }
        return static_cast<int>(n);
    }

    // Uses up the list: once a position has been tried, the list is freed whether or not the open
    // succeeded, and another open needs a new listDevices. An opened handle holds its own
    // reference to the device, so freeing the list does not affect it.
    int open(size_t position) override
    {
        if (list_ == nullptr || position >= count_)
            return LIBUSB_ERROR_NOT_FOUND;
        const int r = libusb_open(list_[position], &handle_);
        if (r != 0)
            handle_ = nullptr;
        freeList();
        return r;
    }

    int claimInterface(int number) override
    {
        if (handle_ == nullptr)
            return LIBUSB_ERROR_NO_DEVICE;
        // A kernel driver bound to the interface would make the claim fail.
        libusb_set_auto_detach_kernel_driver(handle_, 1);
        // The result of the auto-detach call above is ignored, as some platforms do not support
        // it; the claim itself then shows whether the interface is available. With auto-detach on,
        // libusb gives the interface back to the kernel driver on release.
        return libusb_claim_interface(handle_, number);
    }

    int releaseInterface(int number) override
    {
        return handle_ ? libusb_release_interface(handle_, number) : LIBUSB_ERROR_NO_DEVICE;
    }

    // Returns the number of bytes received, which may be less than length, or a negative code.
    int controlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                  uint8_t* data, uint16_t length, unsigned timeoutMs) override
    {
        if (handle_ == nullptr)
            return LIBUSB_ERROR_NO_DEVICE;
        return libusb_control_transfer(handle_, requestType, request, value, index, data, length,
                                       timeoutMs);
    }

    int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int& transferred,
                     unsigned timeoutMs) override
    {
        // Cleared before the handle check so that the caller reads a definite count on the early
        // return too.
        transferred = 0;
        if (handle_ == nullptr)
            return LIBUSB_ERROR_NO_DEVICE;
        return libusb_bulk_transfer(handle_, endpoint, data, length, &transferred, timeoutMs);
    }

    void close() override
    {
        if (handle_ != nullptr) {
            libusb_close(handle_);
            handle_ = nullptr;
        }
    }

    // The order matters: libusb wants handles closed and device references dropped before its
    // context goes. May be called repeatedly, which happens when the port calls it and the
    // backend's destructor follows.
    void exit() override
    {
        close();
        freeList();
        if (ctx_ != nullptr) {
            libusb_exit(ctx_);
            ctx_ = nullptr;
        }
    }

private:
    void freeList()
    {
        // The 1 makes libusb drop its reference to each listed device as well as free the array.
        // With count_ at 0, open() refuses any position.
        if (list_ != nullptr)
            libusb_free_device_list(list_, 1);
        list_ = nullptr;
        count_ = 0;
    }

    libusb_context* ctx_ = nullptr;
    libusb_device** list_ = nullptr;
    size_t count_ = 0;
    libusb_device_handle* handle_ = nullptr;
};

}  // namespace

std::unique_ptr<platform::UsbBackend> makeLibusbBackend()
{
    return std::make_unique<LibusbBackend>();
}

// A null backend selects libusb. Throws std::logic_error when initialisation fails, when the list
// is empty or failed, or when the wanted device cannot be opened and claimed.
PortExchUSB::PortExchUSB(const std::string& name, std::unique_ptr<platform::UsbBackend> backend,
                         std::shared_ptr<const PortClock> clock)
    : PortExch(name, std::move(clock)),
      transfer_timeout_ms(static_cast<uint32_t>(kPortTimes.usbTransfer.count())),
      backend_(backend ? std::move(backend) : makeLibusbBackend())
{
    LogLine(LogTimestamp(), "PortExchUSB::PortExchUSB() Create with params portname =", name);
    if (backend_->init() < 0) {
        LogLine(LogTimestamp(), "PortExchUSB::PortExchUSB() ERROR : init libusb");
        throw std::logic_error("Can't init libusb");
    }
    const int index = DeviceIndex(name);
    std::vector<platform::UsbDeviceInfo> devices;
    const int count = backend_->listDevices(devices);
    LogLine(LogTimestamp(), "PortExchUSB::PortExchUSB() Found usb-devs count =", count);
    if (count < 1) {
        LogLine(LogTimestamp(), "PortExchUSB::PortExchUSB() ERROR : Don't found usb-devs");
        // A constructor that throws never reaches ~PortExchUSB, so the backend is shut down here
        // by hand.
        backend_->exit();
        throw std::logic_error("Dont found usb-devs");
    }
    if (!Open(devices, index)) {
        backend_->exit();
        throw std::logic_error("Can't open needed device");
    }
    LogLine(LogTimestamp(), "PortExchUSB::PortExchUSB() SUCCESS : Needed device opened!");
}

PortExchUSB::~PortExchUSB()
{
    // opened_ means that the interface is claimed as well, so it is released first, while the
    // handle is still valid.
    if (opened_) {
        const int r = backend_->releaseInterface(P::interfaceNumber);
        LogLine(LogTimestamp(), "PortExchUSB::~PortExchUSB() libusb_release_interface() result :", r);
        LogLine(LogTimestamp(), "PortExchUSB::~PortExchUSB() Close usb-dev handle");
        backend_->close();
    }
    LogLine(LogTimestamp(), "PortExchUSB::~PortExchUSB() Deinit libusb");
    backend_->exit();
    LogLine(LogTimestamp(), "PortExchUSB::~PortExchUSB()");
}

// Skips the first three characters, whatever they are, and reads the rest as a number counted from
// 1. "USB2" gives 2, while "USB", "USB0" and "USBx" give 1. Trailing text is ignored, so "USB2a"
// gives 2. A negative number is returned as it is and matches no device in Open.
int PortExchUSB::DeviceIndex(const std::string& name)
{
    if (name.size() <= 3)
        return 1;
    try {
        const int n = std::stoi(name.substr(3));
        LogLine(LogTimestamp(), "PortExchUSB::PortExchUSB() Parse index usb-dev =", n);
        return n == 0 ? 1 : n;
    } catch (const std::exception&) {
        LogLine(LogTimestamp(), "PortExchUSB::PortExchUSB() Parse index usb-dev ERROR set index=1");
        return 1;
    }
}

// Picks the index-th device with the wanted ids, not the index-th device on the bus. For index 2
// and the list other, match, match, it opens position 2, where frCounter reaches 2. devices must
// be the backend's latest listing in unchanged order, because i is passed on as the position.
bool PortExchUSB::Open(const std::vector<platform::UsbDeviceInfo>& devices, int index)
{
    int frCounter = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
        const platform::UsbDeviceInfo& d = devices[i];
        // An unreadable descriptor does not count towards index, so the numbering of the matching
        // devices can shift while one is unreadable.
        if (!d.descriptorOk) {
            LogLine(LogTimestamp(), "PortExchUSB::Open() continue : Failed to get device descriptor");
            continue;
        }
        LogLine(LogTimestamp(), "PortExchUSB::Open() USB VID =", d.vendorId, "PID =", d.productId);
        LogLine(LogTimestamp(), "PortExchUSB::Open() USB DEVICE bus =", unsigned(d.bus), "dev =",
                unsigned(d.address));
        if (d.vendorId != P::vendorId || d.productId != P::productId)
            continue;
        ++frCounter;
        LogLine(LogTimestamp(), "PortExchUSB::Open() Found FR! fr_counter =", frCounter);
        if (frCounter != index)
            continue;
        LogLine(LogTimestamp(), "PortExchUSB::Open() Try open usb-dev");
        if (backend_->open(i) != 0) {
            LogLine(LogTimestamp(), "PortExchUSB::Open() RETURN FALSE : Error in libusb_open!");
            return false;
        }
        LogLine(LogTimestamp(), "PortExchUSB::Open() RETURN TRUE : Opened!");
        const int claim = backend_->claimInterface(P::interfaceNumber);
        LogLine(LogTimestamp(), "PortExchUSB::Open() libusb_claim_interface() result : ", claim);
        if (claim != 0) {
            // Without the interface no request reaches the register.
            backend_->close();
            return false;
        }
        // Set only after both the open and the claim succeeded, which is what the destructor
        // relies on.
        opened_ = true;
        return true;
    }
    LogLine(LogTimestamp(), "PortExchUSB::Open() RETURN FALSE : Don't found need usb-dev");
    return false;
}

bool PortExchUSB::GetStatus(uint8_t status[2])
{
    const bool trace = tracing();
    if (trace)
        LogLine(LogTimestamp(), "PortExchUSB::GetStatus() try get status");
    const int r = backend_->controlIn(P::requestType, P::requestStatus, 0, 0, status, 2,
                                      transfer_timeout_ms);
    if (trace)
        LogLine(LogTimestamp(), "PortExchUSB::GetStatus() control_transfer return =", r);
    // Zero bytes received is a failure too, so a buffer that nothing was written to is not taken
    // for a status. A single byte is accepted; callers pass a zeroed array, so the second is then
    // 0.
    if (r > 0) {
        if (trace)
            LogHexDump("PortExchUSB::GetStatus() RETURN TRUE : status = ", status, 2);
        return true;
    }
    if (trace)
        LogLine(LogTimestamp(), "PortExchUSB::GetStatus() RETURN FALSE : ERROR =", r);
    return false;
}

bool PortExchUSB::GetAnswerLeng(uint16_t& length)
{
    uint8_t raw[2] = {0, 0};
    const int r = backend_->controlIn(P::requestType, P::requestAnswerLength, 0, 0, raw, 2,
                                      transfer_timeout_ms);
    const bool trace = tracing();
    if (trace)
        LogLine(LogTimestamp(), "PortExchUSB::GetAnswerLeng() control_transfer return =", r);
    if (r > 0) {
        // Low byte first: 0x34 followed by 0x12 gives 0x1234, or 4660. On failure length keeps its
        // old value.
        length = static_cast<uint16_t>(raw[0] | (raw[1] << 8));
        if (trace)
            LogLine(LogTimestamp(), "PortExchUSB::GetAnswerLeng() RETURN TRUE : bytes in 0x81 =", length);
        return true;
    }
    if (trace)
        LogLine(LogTimestamp(), "PortExchUSB::GetAnswerLeng() RETURN FALSE : ERROR =", r);
    return false;
}

// The byte travels in the value field of the request, and the transfer's data stage brings a
// status back. That status is only logged; true means that a reply came, not what it said.
bool PortExchUSB::SendContinue(uint8_t byte)
{
    uint8_t status[2] = {0, 0};
    const int r = backend_->controlIn(P::requestType, P::requestContinue, byte, 0, status, 2,
                                      transfer_timeout_ms);
    const bool trace = tracing();
    if (trace)
        LogLine(LogTimestamp(), "PortExchUSB::SendContinue() control_transfer return =", r,
                " send cont =", unsigned(byte));
    if (r > 0) {
        if (trace)
            LogHexDump("PortExchUSB::SendContinue() RETURN TRUE : status = ", status, 2);
        return true;
    }
    if (trace)
        LogLine(LogTimestamp(), "PortExchUSB::SendContinue() RETURN FALSE : ERROR =", r);
    return false;
}

// The two deadlines of one read: the phase's own (moved by the register's
// status) and the hard limit of the whole read.
struct PortExchUSB::ReadWindow {
    // Held by reference, so the window must not outlive the port's clock; it lives on ReadFunc's
    // stack.
    const PortClock& clock;
    PortClock::time_point deadline;
    PortClock::time_point global;

    bool open() const
    {
        // One reading serves both comparisons, so they judge the same moment.
        const auto now = clock.now();
        return now < deadline && now < global;
    }
    bool globalPassed() const { return clock.now() >= global; }
    // Counts from now instead of adding to the old deadline, so it can shorten the wait as well.
    // With a 5000 ms timeout and the 300 ms extension the log lines name, a done status at 100 ms
    // moves the deadline to 400 ms. global stays put, so a register that keeps reporting work
    // cannot hold the read for ever.
    void extend() { deadline = clock.now() + clock.span(kPortTimes.workingExtend); }
    void pause() const { clock.sleepFor(clock.span(kPortTimes.usbPoll)); }
};

// Returns the answer's length, 2 with the two status bytes in buf when the register reports stop,
// or an error code. Each phase returns 0 to let the next one start; anything else, the stop result
// included, ends the read.
int PortExchUSB::ReadFunc(uint32_t timeout_ms, uint8_t* buf, uint32_t size)
{
    OperationScope scope(*this);
    const PortClock& c = clock();
    c.sleepFor(c.span(kPortTimes.usbReadPause));
    if (tracing())
        LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() ENTER thread_id = ", threadId());
    // Two bytes are the minimum because the stop status is copied into buf without a further size
    // check.
    if (buf == nullptr || size < 2)
        return ERR_INVALID_ARGS;

    const auto start = c.now();
    // The caller's timeout starts after the initial pause and covers only the time until the first
    // extension.
    ReadWindow window{c, start + c.spanMs(timeout_ms), readLimit()};
    if (tracing())
        LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() set timeout to =", timeout_ms, "ms");

    int r = WaitDone(window, buf);
    if (r != 0)
        return r;
    uint16_t dataLeng = 0;
    r = WaitAnswerLength(window, size, dataLeng);
    if (r != 0)
        return r;
    // dataLeng is now known to be non-zero and no larger than size, which ReadAnswer takes for
    // granted.
    return ReadAnswer(window, buf, dataLeng);
}

// Status phase: 0 once the register reports "done", 2 for its stop status
// (copied into buf), or a failure.
int PortExchUSB::WaitDone(ReadWindow& window, uint8_t* buf)
{
    const bool trace = tracing();
    while (window.open()) {
        uint8_t status[2] = {0, 0};
        // A failed request ends the read at once; only a status that did arrive can lead to
        // another poll.
        if (!GetStatus(status)) {
            if (trace)
                LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() RETURN ERR_USB_READ_STATUS -9 : read status ERROR");
            return ERR_USB_READ_STATUS;
        }
        if (status[0] == P::statusDone) {
            if (trace) {
                LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() done found!");
                LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() BREAK : status 0x00, timeout now()+300ms");
            }
            window.extend();
            return 0;
        }
        // Each working report renews the deadline. A status that is none of the three known ones
        // is polled again without renewing it, so it runs into the timeout.
        if (status[0] == P::statusWorking) {
            if (trace) {
                LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() wait found!");
                LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() CONTINUE : status 0x06, timeout now()+300ms");
            }
            window.extend();
        } else if (status[0] == P::statusStop) {
            if (trace) {
                LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() stop found!");
                LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() BREAK : status 0x05");
            }
            buf[0] = status[0];
            buf[1] = status[1];
            if (trace)
                LogHexDump("PortExchUSB::ReadFunc() RETURN 2 : wait status buffer = ", buf, 2);
            return 2;
        }
        window.pause();
    }
    // The code tells the two ways out apart: the limit of the whole read gives the timeout error,
    // the phase's own deadline the general receive error.
    if (window.globalPassed()) {
        if (trace)
            LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() RETURN ERR_RECV_PACK_TIMEOT -6 : wait status GLOBAL DEADLINE_TIMEOUT");
        return ERR_RECV_PACK_TIMEOT;
    }
    if (trace)
        LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() RETURN ERR_RECV_PACK -2 : wait status dont get 'done' flag");
    return ERR_RECV_PACK;
}

// Length phase: 0 with the announced length, or a failure.
int PortExchUSB::WaitAnswerLength(ReadWindow& window, uint32_t size, uint16_t& dataLeng)
{
    const bool trace = tracing();
    dataLeng = 0;
    while (window.open()) {
        if (!GetAnswerLeng(dataLeng)) {
            if (trace)
                LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() RETURN ERR_GET_ANSWER_LENG -10 : dont get 'data_leng'");
            return ERR_GET_ANSWER_LENG;
        }
        // Zero means that no answer is ready yet. The deadline is not moved, so this wait ends
        // when the last extension runs out.
        if (dataLeng == 0) {
            if (trace)
                LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() wait data_leng CONTINUE...");
            window.pause();
            continue;
        }
        // Refused before any data is fetched, so the bulk read cannot run past buf: 300 announced
        // bytes for a 256-byte buffer end here.
        if (dataLeng > size) {
            if (trace)
                LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() wait data_leng RETURN ERR_SMALL_OUT_BUFFER -4 : bad data_leng =", dataLeng);
            return ERR_SMALL_OUT_BUFFER;
        }
        window.extend();
        if (trace)
            LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() wait data_leng GET IT BREAK : data_leng =",
                    dataLeng, ",timeout now()+300ms");
        return 0;
    }
    if (window.globalPassed()) {
        if (trace)
            LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() RETURN ERR_RECV_PACK_TIMEOT -6 : wait data_leng GLOBAL DEADLINE_TIMEOUT");
        return ERR_RECV_PACK_TIMEOT;
    }
    if (trace)
        LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() wait data_leng RETURN ERR_MINIMAL_PACK_LENG -3 : data_leng =", 0);
    // Reached only with no length announced, since any non-zero value has already returned above.
    return ERR_MINIMAL_PACK_LENG;
}

// Data phase: one bulk read of the announced length.
int PortExchUSB::ReadAnswer(ReadWindow& window, uint8_t* buf, uint16_t dataLeng)
{
    const bool trace = tracing();
    while (window.open()) {
        if (trace)
            LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() Start sync_read from 0x81 point");
        int transferred = 0;
        const int r = backend_->bulkTransfer(P::endpointIn, buf, dataLeng, transferred,
                                             transfer_timeout_ms);
        // Pieces are not joined: 60 bytes of an announced 64 fail the read. A negative result, a
        // libusb timeout included, fails it as well; only a successful transfer of nothing is
        // tried again.
        if (r < 0 || (transferred != 0 && transferred != dataLeng)) {
            if (trace)
                LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() RETURN ERR_RECV_PACK -2 : Error read, res =",
                        r, " transferred =", transferred);
            return ERR_RECV_PACK;
        }
        if (transferred == 0) {
            if (trace)
                LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() data read PROGRESS : res =", r, transferred);
            window.pause();
            continue;
        }
        if (trace) {
            LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() data readed! ", transferred, "bytes");
            LogHexDump("PortExchUSB::ReadFunc() return buffer - ", buf, dataLeng);
            LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() RETURN recv bytes =", dataLeng);
        }
        return dataLeng;
    }
    if (trace) {
        if (window.globalPassed())
            LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() RETURN ERR_RECV_PACK_TIMEOT -6 : wait data GLOBAL DEADLINE_TIMEOUT");
        else
            LogLine(LogTimestamp(), "PortExchUSB::ReadFunc() RETURN ERR_RECV_PACK_TIMEOT -6 : wait data timeout!");
    }
    // Both deadlines give the same code in this phase; only the log line tells them apart.
    return ERR_RECV_PACK_TIMEOT;
}

// Returns count when everything was sent, otherwise an error code. timeout_ms applies to the bulk
// transfer alone; the control requests use transfer_timeout_ms.
int PortExchUSB::WriteFunc(uint32_t timeout_ms, const uint8_t* data, uint32_t count)
{
    OperationScope scope(*this);
    const bool trace = tracing();
    if (trace)
        LogLine(LogTimestamp(), "PortExchUSB::WriteFunc() ENTER thread_id = ", threadId(),
                "write_count =", count);
    if (data == nullptr || count == 0)
        return ERR_INVALID_ARGS;
    if (count == 1) {
        // The FR family's one-byte reply to an ENQ travels as a control request.
        if (trace)
            LogLine(LogTimestamp(), "PortExchUSB::WriteFunc() found continue|reset pack switch to SendContinue");
        // A single byte skips the status check and the abort check below, and success returns 1,
        // which equals count as for longer frames.
        const bool ok = SendContinue(data[0]);
        const int result = ok ? 1 : ERR_WRITE_ALL;
        if (trace)
            LogLine(LogTimestamp(), "PortExchUSB::WriteFunc() RETURN ", result, " SendContinue bres =", ok);
        return result;
    }
    uint8_t status[2] = {0, 0};
    // Checked once, without waiting: a register that is still working makes the write fail, and
    // repeating it is left to the caller.
    if (!GetStatus(status) || status[0] != P::statusDone) {
        if (trace)
            LogHexDump("PortExchUSB::WriteFunc() RETURN ERR_USB_READ_STATUS -9 : wrong fr status = ", status, 2);
        return ERR_USB_READ_STATUS;
    }
    std::vector<uint8_t> own(data, data + count);  // the bulk transfer takes a writable buffer
    // The last point at which a reset can stop the write; the transfer below runs until it ends or
    // times out.
    if (reset_request.load()) {
        if (trace)
            LogLine(LogTimestamp(), "PortExchUSB::WriteFunc() Found exit signal RETURN : ABORT_BY_ANOTHER_THREAD -50");
        return ABORT_BY_ANOTHER_THREAD;
    }
    if (trace)
        LogLine(LogTimestamp(), "PortExchUSB::WriteFunc() Start sync_write to 0x02 point");
    int transferred = 0;
    // To libusb a timeout of 0 means no limit.
    const int r = backend_->bulkTransfer(P::endpointOut, own.data(), static_cast<int>(count),
                                         transferred, timeout_ms);
    // A short transfer counts as a failure even without an error code, and the remaining bytes are
    // not sent.
    if (r < 0 || transferred < static_cast<int>(count)) {
        if (trace)
            LogLine(LogTimestamp(), "PortExchUSB::WriteFunc() RETURN ERR_WRITE_ALL -1 : Error write, res=", r,
                    " transferred=", transferred);
        return ERR_WRITE_ALL;
    }
    if (trace) {
        LogLine(LogTimestamp(), "PortExchUSB::WriteFunc() data writed! ", transferred, "bytes");
        LogHexDump("PortExchUSB::WriteFunc() data writed! buffer = ", data, count);
        LogLine(LogTimestamp(), "PortExchUSB::WriteFunc() RETURN send_bytes count=", count);
    }
    return static_cast<int>(count);
}

// Any status that arrives counts as success, whatever its value, so a busy register passes the
// test as well.
int PortExchUSB::TestPort(uint32_t timeout_ms)
{
    const bool trace = tracing();
    if (trace)
        LogLine(LogTimestamp(), "PortExchUSB::TestPort() ENTER thread_id = ", threadId());
    if (!opened_) {
        if (trace)
            LogLine(LogTimestamp(), "PortExchUSB::TestPort() RETURN ERROR = -1 : handle==nullptr");
        return -1;
    }
    if (trace)
        LogLine(LogTimestamp(), "PortExchUSB::TestPort() Try get status of usb-dev");
    const PortClock& c = clock();
    const auto deadline = c.now() + c.spanMs(timeout_ms);
    // The condition is tested at the end, so one request is made even with a timeout of 0. A
    // request may itself last up to transfer_timeout_ms, so the call can take longer than
    // timeout_ms.
    do {
        uint8_t status[2] = {0, 0};
        if (GetStatus(status)) {
            if (trace)
                LogLine(LogTimestamp(), "PortExchUSB::TestPort() RETURN SUCCESS = 0 : Status of usb-dev");
            return 0;
        }
        if (trace)
            LogLine(LogTimestamp(), "PortExchUSB::TestPort() read status error, try sleep");
        c.sleepFor(c.span(kPortTimes.usbPoll));
    } while (c.now() < deadline);
    if (trace)
        LogLine(LogTimestamp(), "PortExchUSB::TestPort() RETURN ERROR = -1 : Status of usb-dev ERROR");
    return -1;
}

}  // namespace lumo::trexch
