/*
 * Builds and reads store images and answers the program's store requests from them. A read of the
 * date-time store packs the current RegisterClock time into a fresh image through dateTimeStore; a
 * written one goes through timeOfStore, and the result sets the clock. Other commands, apart from
 * the sales journal, keep their payload untouched in a map until the next write replaces it. The
 * clock and the map have separate mutexes, and no path holds both.
 */
#include "tests/emulators/vcom/ProgramStores.h"

#include <cstdio>
#include <cstring>

#include "common/Crc.h"
#include "velmkkm/protobuffer/ecr_cfg.pb.h"

namespace vcomemu {

namespace {

// The store image: a 512-byte header, then per section a 64-byte descriptor,
// the message and its CRC-16 (little-endian).
constexpr std::size_t kHeader = 512;
constexpr std::size_t kDescr = 64;
constexpr std::uint32_t kSectionDateTime = 3;
constexpr std::uint32_t kFormat = 0x305;

void putU16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void putU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t getU32(const Bytes& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
    return v;
}

// Copies the characters without a terminator; the zero-filled buffer supplies the zeros after
// them. The caller must leave room for the text at that offset.
void putText(Bytes& b, std::size_t at, const char* text) { std::memcpy(b.data() + at, text, std::strlen(text)); }

Bytes storeHeader(std::uint32_t count) {
    Bytes h(kHeader, 0);
    putText(h, 0, "cfg.Travon.Velmar");
    putText(h, 33, "207");
    putText(h, 50, "Configuration");
    putU32(h, 67, kFormat);
    putU32(h, 71, 7);  // a configuration store
    putU32(h, 281, count);
    putU32(h, 296, kHeader);
    putText(h, 304, "Windows-1251");
    // The checksum covers bytes 0 to 509, so it has to be written after the other fields are in
    // place.
    putU16(h, 510, Crc16Ccitt(h.data(), 510));
    return h;
}

}  // namespace

RegisterClock::RegisterClock(std::optional<std::time_t> start) {
    if (start) set(*start);
}

std::time_t RegisterClock::now() const {
    std::lock_guard lock(mutex_);
    return std::time(nullptr) + offset_;
}

void RegisterClock::set(std::time_t t) {
    std::lock_guard lock(mutex_);
    // Keeping the difference rather than the time lets the clock run on: set 90 seconds ahead, it
    // stores 90, and now() is still 90 seconds ahead ten seconds later.
    offset_ = static_cast<std::int64_t>(t) - std::time(nullptr);
}

std::optional<std::time_t> parseLocalTime(const std::string& text) {
    std::tm tm{};
    char tail = 0;
    // The trailing %c makes the end strict: a complete time gives 6 conversions, while one with a
    // character after the seconds, such as a final Z, gives 7 and is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &tail) != 6)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // -1 lets mktime work out whether summer time applies on that date.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
}

Bytes dateTimeStore(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    PrCfgDateTime_T section;
    section.mutable_date()->set_day(static_cast<std::uint32_t>(tm.tm_mday));
    section.mutable_date()->set_month(static_cast<std::uint32_t>(tm.tm_mon + 1));
    section.mutable_date()->set_year(static_cast<std::uint32_t>(tm.tm_year + 1900));
    section.mutable_time()->set_hour(static_cast<std::uint32_t>(tm.tm_hour));
    section.mutable_time()->set_min(static_cast<std::uint32_t>(tm.tm_min));
    section.mutable_time()->set_sec(static_cast<std::uint32_t>(tm.tm_sec));
    const std::string message = section.SerializeAsString();

    Bytes image = storeHeader(1);
    Bytes d(kDescr, 0);
    putU32(d, 0, kSectionDateTime);
    putU32(d, 8, 1);
    putU32(d, 36, static_cast<std::uint32_t>(message.size()));
    // Like the header, the descriptor ends in a checksum over what precedes it, here bytes 0 to
    // 61.
    putU16(d, 62, Crc16Ccitt(d.data(), 62));
    image.insert(image.end(), d.begin(), d.end());
    image.insert(image.end(), message.begin(), message.end());
    const std::uint16_t crc = Crc16Ccitt(message.data(), message.size());
    image.push_back(static_cast<std::uint8_t>(crc));
    image.push_back(static_cast<std::uint8_t>(crc >> 8));
    return image;
}

std::optional<std::time_t> timeOfStore(const Bytes& image) {
    std::size_t pos = kHeader;
    while (pos + kDescr + 2 <= image.size()) {
        const std::uint32_t type = getU32(image, pos);
        const std::uint32_t size = getU32(image, pos + 36);
        // The loop condition keeps this subtraction from going below zero. In an image of 588
        // bytes with pos at 512, the message may take at most 588 - 512 - 64 - 2 = 10 bytes.
        if (size > image.size() - pos - kDescr - 2) return std::nullopt;
        if (type == kSectionDateTime) {
            PrCfgDateTime_T section;
            if (!section.ParseFromArray(image.data() + pos + kDescr, static_cast<int>(size)) || !section.has_date() ||
                !section.has_time())
                return std::nullopt;
            std::tm tm{};
            tm.tm_mday = static_cast<int>(section.date().day());
            tm.tm_mon = static_cast<int>(section.date().month()) - 1;
            tm.tm_year = static_cast<int>(section.date().year()) - 1900;
            tm.tm_hour = static_cast<int>(section.time().hour());
            tm.tm_min = static_cast<int>(section.time().min());
            tm.tm_sec = static_cast<int>(section.time().sec());
            tm.tm_isdst = -1;
            const std::time_t t = std::mktime(&tm);
            if (t == static_cast<std::time_t>(-1)) return std::nullopt;
            return t;
        }
        pos += kDescr + size + 2;
    }
    return std::nullopt;
}

// An empty result accepts the transfer and a status refuses it. A date-time image without a
// readable time leaves the clock as it was.
std::optional<std::uint8_t> ProgramStores::onTransfer(RegisterLink&, std::uint16_t cmd, const Bytes& payload) {
    // The sales journal is only ever read.
    if (cmd == cmd::kSales) return status::kNoData;
    if (cmd == cmd::kDateTime) {
        const auto t = timeOfStore(payload);
        if (!t) return status::kAborted;
        clock_->set(*t);
        return std::nullopt;
    }
    std::lock_guard lock(mutex_);
    stores_[cmd] = payload;
    return std::nullopt;
}

ReadAnswer ProgramStores::onRead(RegisterLink&, std::uint16_t cmd) {
    if (cmd == cmd::kDateTime) return ReadAnswer::with(dateTimeStore(clock_->now()));
    std::lock_guard lock(mutex_);
    const auto it = stores_.find(cmd);
    if (it == stores_.end() || it->second.empty()) return ReadAnswer::none();
    return ReadAnswer::with(it->second);
}

}  // namespace vcomemu
