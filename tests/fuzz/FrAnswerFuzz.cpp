// FR answers as they come off the port: the frame check, the answer decoding
// of every command, and the TLV reader, type check and log dump of whatever
// elements the bytes hold. Elements read back from their own wire form must
// come back the same.
#include <algorithm>
#include <array>
#include <cstdint>
#include <sstream>
#include <vector>

#include "devices/fr/TrExch.h"
#include "devices/fr/Tlv.h"
#include "tests/fuzz/FuzzCheck.h"

using namespace lumo::trexch;

namespace {

constexpr std::array<std::uint8_t, 9> kCommands = {
    FR_CMD_OPEN_DRAWER, FR_CMD_DEVICE_INFO, FR_CMD_FEED_AND_CUT, FR_CMD_TLV,        FR_CMD_WRITE_PARAM,
    FR_CMD_READ_PARAM,  FR_CMD_BARCODE,     FR_CMD_OFD_MESSAGE,  FR_CMD_DATA_BLOCK,
};

TrExch& engine()
{
    // Answer decoding never reaches the port, so no arbiter is needed.
    static auto* exch = new TrExch(nullptr, true);
    return *exch;
}

void parseAsEveryCommand(std::span<const std::uint8_t> frame)
{
    std::vector<std::uint8_t> copy(frame.begin(), frame.end());
    for (const std::uint8_t command : kCommands) {
        if (copy.size() > FrFrameLayout::command)
            copy[FrFrameLayout::command] = command;
        FrAnswer answer;
        engine().ParseAnswer(copy.data(), static_cast<std::uint32_t>(copy.size()), command, answer);
        FUZZ_CHECK(!answer.description.empty());
        FUZZ_CHECK(answer.ofdMessage.size() <= copy.size());
        FUZZ_CHECK(answer.tlv.len_value() <= TlvMaxValue);
    }
}

// Reads elements until the bytes end or one is malformed.
TlvList readList(std::span<const std::uint8_t> bytes, std::uint16_t tagOffset)
{
    TlvList list;
    std::uint32_t at = 0;
    while (at < bytes.size()) {
        std::uint32_t consumed = 0;
        TlvElement element;
        if (!TryReadTlv(bytes.data() + at, static_cast<std::uint32_t>(bytes.size() - at), consumed,
                        tagOffset, element))
            break;
        FUZZ_CHECK(consumed >= TlvHeaderSize && consumed <= bytes.size() - at);
        FUZZ_CHECK(element.len_value() <= TlvMaxValue);
        at += consumed;
        list.add(std::move(element));
    }
    return list;
}

void checkWireRoundTrip(const TlvList& list)
{
    std::vector<std::uint8_t> wire;
    list.appendWire(wire);
    FUZZ_CHECK(wire.size() == list.wireSize());
    std::vector<std::uint8_t> written(wire.size());
    FUZZ_CHECK(list.writeWire(written) == wire.size());
    FUZZ_CHECK(written == wire);

    const TlvList again = readList(wire, 0);
    FUZZ_CHECK(again.size() == list.size());
    auto it = again.begin();
    for (const TlvElement& element : list) {
        FUZZ_CHECK(it->tag_value == element.tag_value);
        FUZZ_CHECK(std::ranges::equal(it->value(), element.value()));
        ++it;
    }
}

void walkTlv(std::span<const std::uint8_t> bytes, std::uint16_t tagOffset)
{
    TlvList list = readList(bytes, tagOffset);
    for (TlvElement& element : list) {
        bool known = false;
        bool lengthOk = false;
        TlvTypeOf(element, known, lengthOk);
        (void)TlvTagName(element.tag_value);
        (void)TlvText(element);
        (void)FormatUnixTime(element);
    }
    std::ostringstream dump;
    DumpTlv(list, dump, 0);
    checkWireRoundTrip(list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);

    FrFrameSpan frame;
    if (checkFrame(bytes, frame) == FrFrameCheck::Ok) {
        FUZZ_CHECK(frame.offset < size && frame.size <= size - frame.offset);
        parseAsEveryCommand(bytes.subspan(frame.offset, frame.size));
    }
    // The decoder bounds itself by the count it is given, checked or not.
    parseAsEveryCommand(bytes);

    walkTlv(bytes, 0);
    walkTlv(bytes, kParamTagBase);
    return 0;
}
