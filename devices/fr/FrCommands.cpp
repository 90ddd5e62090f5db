// The FR command builders of TrExch: one operation per register command.
// Each writes its frame into the engine's buffer and runs one exchange.
#include <sstream>

#include "common/Logger.h"
#include "devices/fr/TrExch.h"

namespace lumo::trexch {
namespace {

// The most data bytes sent for each barcode kind; kind 5 sends none.
constexpr size_t kBarcodeMaxData[] = {12, 7, 11, 18, 256};
// The value equals the number of entries in the table above, so this kind is the first one past
// its end. A sixth entry would send kind 5 down the table's branch in PrintBarcode, with a length
// and data.
constexpr uint16_t kBarcodeKindWithoutData = 5;

// Clears the top bit instead of refusing the value: 200 (0xC8) goes out as 72 (0x48), and the
// caller gets no error.
constexpr uint8_t low7(uint8_t v)
{
    return static_cast<uint8_t>(v & 0x7F);
}

}  // namespace

// The builders pass finish()'s result here, so their frame must already stand in buffer_; a length
// of 0 ends the command before any exchange.
int TrExch::run(uint8_t command, uint32_t frameLength, FrAnswer& answer, int t1, int t2)
{
    if (frameLength == 0) {  // the frame did not fit the buffer
        SetError(answer, FR_ERR_SMALL_BUFFER);
        return FR_ERR_SMALL_BUFFER;
    }
    uint32_t readSize = kBufferSize;
    return Exchange(buffer_.data(), readSize, command, frameLength, t1, answer, t2, false);
}

int TrExch::GetDeviceInfo(FrAnswer& answer, int t1, int t2)
{
    return run(FR_CMD_DEVICE_INFO, FrFrameWriter(buffer_, FR_CMD_DEVICE_INFO).finish(), answer, t1, t2);
}

int TrExch::OpenDrawer(uint8_t drawer, uint8_t time1, uint8_t time2, uint8_t flag, FrAnswer& answer,
                       int t1, int t2)
{
    FrFrameWriter w(buffer_, FR_CMD_OPEN_DRAWER);
    w.u8(drawer).u8(low7(time1)).u8(low7(time2)).u8(flag);
    return run(FR_CMD_OPEN_DRAWER, w.finish(), answer, t1, t2);
}

int TrExch::FeedAndCut(uint8_t lineCount, uint8_t flag, FrAnswer& answer, int t1, int t2)
{
    FrFrameWriter w(buffer_, FR_CMD_FEED_AND_CUT);
    w.u8(low7(lineCount)).u8(flag);
    return run(FR_CMD_FEED_AND_CUT, w.finish(), answer, t1, t2);
}

int TrExch::SendTlvCommand(uint8_t operation, const TlvList& list, FrAnswer& answer, int t1, int t2)
{
    // The dump is built only when the log has channel 2, so a long list costs no formatting
    // otherwise.
    if (Logger::Get(1, false).HasChannel(2)) {
        std::ostringstream dump;
        DumpTlv(list, dump, 1);
        LogLine2(dump.str());
    }
    // Summed without wrap-around: a list past 65535 bytes is refused too.
    size_t total = 0;
    for (const TlvElement& e : list)
        total += e.wireSize();
    // The limit is also what makes the 16-bit cast of the total below lossless.
    if (total > FrLimits::maxTlvBytes) {
        SetError(answer, FR_ERR_SMALL_BUFFER);
        return FR_ERR_SMALL_BUFFER;
    }
    FrFrameWriter w(buffer_, FR_CMD_TLV);
    // The one-byte operation travels as a 16-bit word with a zero high byte.
    w.u16(operation).u16(static_cast<uint16_t>(total));
    // The total written ahead comes from wireSize(), so that must count the four bytes of tag and
    // length put here before each value.
    for (const TlvElement& e : list)
        w.u16(e.tag_value).u16(e.len_value()).bytes(e.data(), e.len_value());
    return run(FR_CMD_TLV, w.finish(), answer, t1, t2);
}

int TrExch::WriteParam(uint16_t number, uint16_t value, FrAnswer& answer, int t1, int t2)
{
    FrFrameWriter w(buffer_, FR_CMD_WRITE_PARAM);
    // The type of the argument picks the overload and with it the width on the wire: 5 as uint16_t
    // gives 02 00 05 00, as uint32_t 04 00 05 00 00 00.
    w.u16(number).u16(2).u16(value);
    return run(FR_CMD_WRITE_PARAM, w.finish(), answer, t1, t2);
}

int TrExch::WriteParam(uint16_t number, uint32_t value, FrAnswer& answer, int t1, int t2)
{
    FrFrameWriter w(buffer_, FR_CMD_WRITE_PARAM);
    w.u16(number).u16(4).u32(value);
    return run(FR_CMD_WRITE_PARAM, w.finish(), answer, t1, t2);
}

int TrExch::ReadParam(uint16_t number, FrAnswer& answer, int t1, int t2)
{
    FrFrameWriter w(buffer_, FR_CMD_READ_PARAM);
    w.u16(number);
    return run(FR_CMD_READ_PARAM, w.finish(), answer, t1, t2);
}

int TrExch::ReadParamTlv(FrAnswer& answer, uint16_t number, uint16_t expectedTag)
{
    const int r = ReadParam(number, answer, kWriteTimeoutMs, kReadTimeoutMs);
    if (r != 0)
        return r;
    // A successful read of some other tag still counts as a failure, so on 0 the caller can parse
    // answer.tlv as the tag it asked for.
    if (answer.tlv.tag_value == expectedTag)
        return 0;
    LogLine(LogTimestamp(), "FrNiboMode::Status() wrong tlv tag ", answer.tlv.tag_value, " != ",
            expectedTag);
    SetError(answer, FR_ERR_TLV_TAG);
    return FR_ERR_TLV_TAG;
}

int TrExch::PrintBarcode(uint16_t kind, const std::string& data, FrAnswer& answer, int t1, int t2)
{
    FrFrameWriter w(buffer_, FR_CMD_BARCODE);
    w.u16(kind);
    if (kind < std::size(kBarcodeMaxData)) {
        // Longer data is cut without an error: 15 bytes for kind 0 go out as the first 12.
        const size_t n = std::min(data.size(), kBarcodeMaxData[kind]);
        w.u16(static_cast<uint16_t>(n)).bytes(reinterpret_cast<const uint8_t*>(data.data()), n);
    } else if (kind != kBarcodeKindWithoutData) {
        // Kinds above 5 end here; the kind is already in the buffer, but nothing has been sent.
        SetError(answer, FR_ERR_INVALID_ARGS);
        return FR_ERR_INVALID_ARGS;
    }
    return run(FR_CMD_BARCODE, w.finish(), answer, t1, t2);
}

int TrExch::GetOfdMessage(FrAnswer& answer, int t1, int t2)
{
    return run(FR_CMD_OFD_MESSAGE, FrFrameWriter(buffer_, FR_CMD_OFD_MESSAGE).finish(), answer, t1, t2);
}

int TrExch::SendDataBlock(const std::string& data, FrAnswer& answer, uint8_t kind, int t1, int t2)
{
    // Clamping keeps a huge size from wrapping into a small one: 4294967306 would become 10 and
    // pass, while UINT32_MAX is refused by the length check.
    return SendDataBlock(reinterpret_cast<const uint8_t*>(data.data()),
                         static_cast<uint32_t>(std::min<size_t>(data.size(), UINT32_MAX)), answer,
                         kind, t1, t2);
}

int TrExch::SendDataBlock(const uint8_t* data, uint32_t length, FrAnswer& answer, uint8_t kind,
                          int t1, int t2)
{
    // A null pointer is accepted only with length 0, where bytes() copies nothing.
    if (length > FrLimits::maxDataBlock || (data == nullptr && length != 0)) {
        SetError(answer, FR_ERR_SMALL_BUFFER);
        return FR_ERR_SMALL_BUFFER;
    }
    FrFrameWriter w(buffer_, FR_CMD_DATA_BLOCK);
    w.u16(kind).u16(static_cast<uint16_t>(length)).bytes(data, length);
    return run(FR_CMD_DATA_BLOCK, w.finish(), answer, t1, t2);
}

}  // namespace lumo::trexch
