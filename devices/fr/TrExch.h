// The frame engine of one FR-family register: frames a command, sends it
// through the port arbiter, reads the answer (answering the register's ENQ
// rounds), checks the frame and decodes its header, and turns every outcome
// into a result code with a Russian text. The command builders (FrCommands.cpp)
// fill the engine's frame buffer and run one exchange each.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "devices/fr/FrAnswer.h"
#include "devices/fr/FrFrame.h"
#include "devices/fr/Tlv.h"
#include "link/ThreadPushForward.h"

namespace lumo::trexch {

// Result codes of the engine besides the port's (link/PortExch.h).
enum FrResult : int {
    FR_OK = 0,
    FR_ERR_WRITE = -1,
    FR_ERR_READ = -2,
    FR_ERR_SHORT_ANSWER = -3,
    FR_ERR_SMALL_BUFFER = -4,
    FR_ERR_OTHER_COMMAND = -5,
    FR_ERR_INVALID_ARGS = -7,
    FR_ERR_TLV_TYPE = -102,
    FR_ERR_TLV_LENGTH = -103,
    FR_ERR_NO_DATA = -104,
    FR_ERR_TLV_PARSE = -105,
    FR_ERR_DATA_SHORT = -106,
    FR_ERR_TLV_TAG = -107,
};

// Command codes.
enum FrCommand : uint8_t {
    FR_CMD_OPEN_DRAWER = 0x38,
    FR_CMD_DEVICE_INFO = 0x45,
    FR_CMD_FEED_AND_CUT = 0x52,
    FR_CMD_TLV = 0x53,
    FR_CMD_WRITE_PARAM = 0x57,
    FR_CMD_READ_PARAM = 0x5C,
    FR_CMD_BARCODE = 0xA0,
    FR_CMD_OFD_MESSAGE = 0xA1,
    FR_CMD_DATA_BLOCK = 0xA2,
};

// Tag offset of parameter answers: parameter n comes back as tag 10000 + n.
inline constexpr uint16_t kParamTagBase = 10000;

class TrExch {
public:
    // The buffer holds the largest frame the limits allow (a TLV list of
    // 19493 bytes), and every answer is read into it.
    static constexpr uint32_t kBufferSize = static_cast<uint32_t>(FrLimits::maxFrame);
    // Time-outs of ReadParamTlv, the usual pair of the command sets.
    static constexpr int kWriteTimeoutMs = 3000;
    static constexpr int kReadTimeoutMs = 10000;

    TrExch(std::shared_ptr<ThreadPushForward> arbiter, bool mainSide);

    // One transaction: write frameLength bytes of buf (unless alreadyWritten),
    // read the answer into buf (at most readSize bytes), and decode it.
    int Exchange(uint8_t* buf, uint32_t& readSize, const uint8_t& expectedCommand,
                 const uint32_t& frameLength, int writeTimeoutMs, FrAnswer& answer,
                 int readTimeoutMs, bool alreadyWritten);
    // Writes the whole buffer: 0, -2 for a failed first write, -3 when fewer
    // bytes went, or a later write's negative result.
    int WriteAll(const uint8_t* data, const uint32_t& length, const int& timeoutMs);
    // Decodes a checked answer frame (from its STX, `count` bytes).
    int ParseAnswer(const uint8_t* frame, uint32_t count, uint8_t expected, FrAnswer& answer);
    // Stores the text of `code` in the record.
    void SetError(FrAnswer& answer, int code) const;
    std::string ErrorText(int code) const;

    int ReadAnswerTlv(const uint8_t* data, uint32_t length, FrAnswer& answer);
    int ReadParamAnswerTlv(const uint8_t* data, uint32_t length, FrAnswer& answer);

    // --- commands (FrCommands.cpp); t1 write, t2 read time-out in ms ---------
    int GetDeviceInfo(FrAnswer& answer, int t1, int t2);
    int OpenDrawer(uint8_t drawer, uint8_t time1, uint8_t time2, uint8_t flag, FrAnswer& answer,
                   int t1, int t2);
    int FeedAndCut(uint8_t lineCount, uint8_t flag, FrAnswer& answer, int t1, int t2);
    int SendTlvCommand(uint8_t operation, const TlvList& list, FrAnswer& answer, int t1, int t2);
    int WriteParam(uint16_t number, uint16_t value, FrAnswer& answer, int t1, int t2);
    int WriteParam(uint16_t number, uint32_t value, FrAnswer& answer, int t1, int t2);
    int ReadParam(uint16_t number, FrAnswer& answer, int t1, int t2);
    int ReadParamTlv(FrAnswer& answer, uint16_t number, uint16_t expectedTag);
    int PrintBarcode(uint16_t kind, const std::string& data, FrAnswer& answer, int t1, int t2);
    int GetOfdMessage(FrAnswer& answer, int t1, int t2);
    int SendDataBlock(const std::string& data, FrAnswer& answer, uint8_t kind, int t1, int t2);
    int SendDataBlock(const uint8_t* data, uint32_t length, FrAnswer& answer, uint8_t kind, int t1,
                      int t2);

    // Bounds every exchange of the engine while it lives: an exchange is not
    // begun past the deadline, and its reads (ENQ rounds and the register's
    // "working" stream included) end at it. Scopes nest; the earlier
    // deadline holds.
    class Deadline {
    public:
        Deadline(TrExch& exch, PortClock::time_point deadline);
        ~Deadline();
        Deadline(const Deadline&) = delete;
        Deadline& operator=(const Deadline&) = delete;

    private:
        TrExch& exch_;
        std::optional<PortClock::time_point> previous_;
    };

    // Read-backs after a lost or refused answer, while it lives: each
    // exchange first drains what is still on the line (the tail of a late
    // answer), and an answer frame echoing another command is skipped
    // instead of being taken for this command's answer.
    class ReadBack {
    public:
        explicit ReadBack(TrExch& exch) : exch_(exch), previous_(exch.readBack_) { exch.readBack_ = true; }
        ~ReadBack() { exch_.readBack_ = previous_; }
        ReadBack(const ReadBack&) = delete;
        ReadBack& operator=(const ReadBack&) = delete;

    private:
        TrExch& exch_;
        bool previous_;
    };

    const PortClock& clock() const { return arbiter_->port()->clock(); }
    // The deadline in force, if any.
    std::optional<PortClock::time_point> deadline() const { return deadline_; }

    bool mainSide() const { return mainSide_; }
    const std::shared_ptr<ThreadPushForward>& arbiter() const { return arbiter_; }

private:
    // Sends the frame built in the buffer and decodes the answer.
    int run(uint8_t command, uint32_t frameLength, FrAnswer& answer, int t1, int t2);
    // Reads until a frame arrives, answering ENQ rounds, within the read time-out.
    int readAnswer(uint32_t readSize, int writeTimeoutMs, int readTimeoutMs, FrAnswer& answer,
                   uint8_t* buf, uint32_t& received);
    // Reads and drops what the register still sends from an earlier answer.
    void drainLine();
    // The read time-out cut to the deadline in force; 0 when it has passed.
    int boundedReadMs(int readTimeoutMs) const;
    int readTlvItem(const uint8_t* data, uint32_t length, uint16_t tagOffset, FrAnswer& answer);
    int decodeIdentity(const uint8_t* data, uint32_t length, FrAnswer& answer);
    int decodeOfdMessage(const uint8_t* data, uint32_t length, FrAnswer& answer);

    std::shared_ptr<ThreadPushForward> arbiter_;
    bool mainSide_;
    std::map<int, std::string> errors_;
    std::array<uint8_t, kBufferSize> buffer_{};
    std::optional<PortClock::time_point> deadline_;
    bool readBack_ = false;
};

}  // namespace lumo::trexch
