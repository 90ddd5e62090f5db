/*
 * Turns the text of a marking code into the binary nomenclature code, and a base64 nomenclature
 * code back into text. Going forward, Gs1Parse picks the kind, by digits and check digit, then by
 * GS1 elements, then by length and shape. makeNomenclatureCode then lets a NomenclatureWriter put
 * down two type bytes and either a six-byte GTIN with an optional serial or a slice of the raw
 * text. nomenclatureCodeFromBase64 reads the same layout back, choosing by the type bytes. The
 * functions share no mutable state, so they can be called in any order.
 */
#include "common/MarkingCode.h"

#include "common/Base64.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr char kGroupSeparator = '\x1D';

// GS1 AIs with a fixed value length, searched in this order. For the AIs with
// a decimal-point digit the 3-character prefix is listed and the count
// includes that digit.
constexpr Gs1AiEntry kFixedAis[] = {
    {"00", 18}, {"01", 14}, {"02", 14}, {"11", 6}, {"12", 6}, {"13", 6}, {"15", 6}, {"17", 6},
    {"20", 2}, {"242", 6},
    {"310", 7}, {"311", 7}, {"312", 7}, {"313", 7}, {"314", 7}, {"315", 7}, {"316", 7},
    {"320", 7}, {"321", 7}, {"322", 7}, {"323", 7}, {"324", 7}, {"325", 7}, {"326", 7},
    {"327", 7}, {"328", 7}, {"329", 7},
    {"330", 7}, {"331", 7}, {"332", 7}, {"333", 7}, {"334", 7}, {"335", 7}, {"336", 7}, {"337", 7},
    {"340", 7}, {"341", 7}, {"342", 7}, {"343", 7}, {"344", 7}, {"345", 7}, {"346", 7},
    {"347", 7}, {"348", 7}, {"349", 7},
    {"350", 7}, {"351", 7}, {"352", 7}, {"353", 7}, {"354", 7}, {"355", 7}, {"356", 7}, {"357", 7},
    {"360", 7}, {"361", 7}, {"362", 7}, {"363", 7}, {"364", 7}, {"365", 7}, {"366", 7},
    {"367", 7}, {"368", 7}, {"369", 7},
    {"402", 17}, {"410", 13}, {"411", 13}, {"412", 13}, {"414", 13}, {"415", 13},
    {"422", 3}, {"424", 3}, {"425", 3}, {"426", 3},
    {"7001", 13}, {"7003", 10}, {"8001", 14}, {"8005", 6}, {"8006", 18}, {"8017", 18},
    {"8100", 6}, {"8101", 10}, {"8102", 2},
};

// GS1 AIs whose value runs to the next group separator or the end.
constexpr const char* kVariableAis[] = {
    "10", "21", "240", "241", "242", "243", "250", "251", "253", "254", "255", "30", "37",
    "390", "391", "392", "393", "400", "401", "403", "420", "423", "427", "7004", "710", "711",
    "712", "8002", "8003", "8004", "8007", "8008", "8010", "8019", "8020", "8110", "8200",
    "90", "91", "92", "93", "94", "95", "96", "97", "98", "99",
};

// Nomenclature-code types (bytes 0 and 1 of the tag 1162 value).
struct CodeType {
    std::uint8_t b0;
    std::uint8_t b1;
};
constexpr CodeType kTypeUnknown{0x00, 0x00};
constexpr CodeType kTypeEan8{0x45, 0x08};
constexpr CodeType kTypeEan13{0x45, 0x0D};
constexpr CodeType kTypeItf14{0x49, 0x0E};
constexpr CodeType kTypeDataMatrix{0x44, 0x4D};
constexpr CodeType kTypeFur{0x52, 0x46};
constexpr CodeType kTypeC514{0xC5, 0x14};
constexpr CodeType kTypeC51E{0xC5, 0x1E};

// The layout is type in bytes 0 and 1, GTIN in bytes 2 to 7 and serial from byte 8. Writer and
// reader both use these offsets, so they must change together. Six bytes are enough for 14 digits,
// as 99999999999999 is below 2^48.
constexpr std::size_t kGtinOffset = 2;
constexpr std::size_t kGtinBytes = 6;
constexpr std::size_t kSerialOffset = kGtinOffset + kGtinBytes;
// Longest value asked of Gs1SplitElements. The buffers are one byte larger for the terminating
// zero.
constexpr unsigned kAiValueMax = 127;
constexpr unsigned kAi8005ValueMax = 31;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Strips only CR and LF at the end, so a trailing group separator stays. The pointer must not be
// null; callers check that first.
std::string dropLineEnds(const char* code)
{
    std::string s(code);
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

// Thirteen digits need their own sum: here the first digit weighs 1, while Gs1CheckDigit starts
// with 3. For 4006381333931 the sum is 89, so the check digit is 10 - 9 = 1. The caller guarantees
// 13 digits.
bool ean13CheckHolds(const char* d)
{
    unsigned sum = 0;
    for (int i = 0; i < 12; ++i)
        sum += static_cast<unsigned>(d[i] - '0') * (i % 2 == 0 ? 1 : 3);
    return static_cast<char>('0' + (10 - sum % 10) % 10) == d[12];
}

// Writes a nomenclature code into the caller's 64-byte buffer.
class NomenclatureWriter {
public:
    // Keeps pointers to the caller's buffer and length, and *len_ doubles as the write position.
    // Call type() first, then gtin() if the kind has one, then append().
    NomenclatureWriter(std::uint8_t* out, unsigned* len) : out_(out), len_(len) {}

    void type(CodeType t)
    {
        out_[0] = t.b0;
        out_[1] = t.b1;
        *len_ = 2;
    }

    void gtin(std::uint64_t value)
    {
        // In big-endian order the low six bytes of the value sit at indexes 2 to 7, hence the copy
        // from bytes + 2. The value 12345670 (0xBC6146) is stored as 00 00 00 BC 61 46.
        const std::uint64_t be = BigEndian64(value);
        std::uint8_t bytes[8];
        std::memcpy(bytes, &be, sizeof bytes);
        std::memcpy(out_ + kGtinOffset, bytes + 2, kGtinBytes);
        *len_ = static_cast<unsigned>(kSerialOffset);
    }

    // The subtraction cannot wrap while *len_ stays at or below 64. After gtin() 56 bytes are
    // left.
    bool fits(std::size_t n) const { return n <= kNomenclatureCodeSize - *len_; }

    // Does no bounds check: text of variable length has to pass fits() first, the other callers
    // append short, bounded pieces.
    void append(const char* text, std::size_t n)
    {
        std::memcpy(out_ + *len_, text, n);
        *len_ += static_cast<unsigned>(n);
    }

private:
    std::uint8_t* out_;
    unsigned* len_;
};

std::uint64_t decimalPrefix(const std::string& s, std::size_t n)
{
    return DecimalToU64(s.substr(0, n).c_str());
}

// Call only when holdsGtinAndSerial() is true: the results of the first two look-ups are ignored,
// and a failed look-up would leave gtin or serial uninitialised. When it returns false, the type
// and GTIN are already in the buffer and *len counts them.
bool writeDataMatrixWithAis(const std::string& code, NomenclatureWriter& w)
{
    char gtin[kAiValueMax + 1];
    char serial[kAiValueMax + 1];
    char extra[kAi8005ValueMax + 1];
    Gs1SplitElements(code.c_str(), "01", gtin, kAiValueMax);
    Gs1SplitElements(code.c_str(), "21", serial, kAiValueMax);
    w.gtin(DecimalToU64(gtin));
    const std::size_t serialLen = std::strlen(serial);
    if (!w.fits(serialLen))
        return false;
    w.append(serial, serialLen);
    // The 8005 element is optional; without it the code ends after the serial.
    if (Gs1SplitElements(code.c_str(), "8005", extra, kAi8005ValueMax) == nullptr)
        return true;
    const std::size_t extraLen = std::strlen(extra);
    if (!w.fits(extraLen))
        return false;
    w.append(extra, extraLen);
    return true;
}

// A 25- or 29-character DataMatrix code without AIs: 14 GTIN characters,
// then 11 characters padded with blanks to 13.
void writeDataMatrixPlain(const std::string& code, NomenclatureWriter& w)
{
    constexpr std::size_t kGtinChars = 14, kTailChars = 11, kTailField = 13;
    w.gtin(decimalPrefix(code, kGtinChars));
    // A tail shorter than 11 characters is kept as it is, and the blanks then bring the field to
    // 13. The value is thus 2 + 6 + 13 = 21 bytes long.
    const std::string tail = code.size() > kGtinChars ? code.substr(kGtinChars, kTailChars) : std::string();
    w.append(tail.data(), tail.size());
    const std::string blanks(kTailField - tail.size(), ' ');
    w.append(blanks.data(), blanks.size());
}

// Both look-ups may share one buffer because only their success matters here, not the values.
bool holdsGtinAndSerial(const std::string& code)
{
    char buf[kAiValueMax + 1];
    return Gs1SplitElements(code.c_str(), "01", buf, kAiValueMax) != nullptr &&
           Gs1SplitElements(code.c_str(), "21", buf, kAiValueMax) != nullptr;
}

std::string padLeft(std::string s, std::size_t width, char fill)
{
    if (s.size() < width)
        s.insert(0, width - s.size(), fill);
    return s;
}

std::string padRight(std::string s, std::size_t width, char fill)
{
    if (s.size() < width)
        s.append(width - s.size(), fill);
    return s;
}

}  // namespace

// Null and empty text give 0. Characters are not checked and overflow wraps modulo 2^64, so
// callers pass digits of bounded length.
std::uint64_t DecimalToU64(const char* digits)
{
    std::uint64_t value = 0;
    if (digits == nullptr)
        return 0;
    for (const char* p = digits; *p != '\0'; ++p)
        value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    return value;
}

std::uint64_t BigEndian64(std::uint64_t value)
{
    if constexpr (std::endian::native == std::endian::little)
        return __builtin_bswap64(value);
    return value;
}

// Weights run 3, 1, 3 from the left, which fits even lengths such as 8 and 14. For 12345670 the
// sum is 60 and the result '0'; the outer % 10 turns the 10 of such sums into 0.
char Gs1CheckDigit(const char* digits, unsigned len)
{
    unsigned sum = 0;
    for (unsigned i = 0; i + 1 < len; ++i)
        sum += static_cast<unsigned>(digits[i] - '0') * (i % 2 == 0 ? 3 : 1);
    return static_cast<char>('0' + (10 - sum % 10) % 10);
}

const Gs1AiEntry* Gs1FindAiEntry(std::string_view ai)
{
    for (const auto& e : kFixedAis)
        if (ai == e.ai)
            return &e;
    return nullptr;
}

const char* Gs1FindAiText(std::string_view ai)
{
    for (const char* t : kVariableAis)
        if (ai == t)
            return t;
    return nullptr;
}

// Walks the elements from the start, since an AI can only be recognised where the element before
// it ends. Looking for "21" in "01", 14 digits and "21AB": the fixed AI 01 moves p to 16, then 21
// matches and "AB" is copied from 18. An AI found with nothing behind it gives an empty string,
// not null.
char* Gs1SplitElements(const char* s, const char* ai, char* out, unsigned n)
{
    if (s == nullptr || ai == nullptr || out == nullptr)
        return nullptr;
    const std::string_view text(s);
    const std::string_view wanted(ai);
    std::size_t p = 0;
    // Every look-up and copy is bounded by the characters left, so the walk
    // never reads past the end of the text.
    while (p < text.size()) {
        const std::size_t left = text.size() - p;
        if (text[p] == kGroupSeparator) {
            ++p;
            continue;
        }
        const Gs1AiEntry* fixed = nullptr;
        // Tries prefixes of 2, 3 and 4 characters, shortest first, and the fixed table before the
        // variable one. An AI listed in both is therefore treated as fixed.
        for (std::size_t k = 2; k <= 4 && k <= left && fixed == nullptr; ++k)
            fixed = Gs1FindAiEntry(text.substr(p, k));
        if (fixed != nullptr) {
            const std::size_t aiLen = std::strlen(fixed->ai);
            if (wanted == fixed->ai) {
                // Text that ends early gives a shortened value instead of a failure.
                const std::size_t count = std::min<std::size_t>({fixed->valueLength, n, left - aiLen});
                std::memcpy(out, s + p + aiLen, count);
                out[count] = '\0';
                return out;
            }
            p += std::min(left, aiLen + fixed->valueLength);
            continue;
        }
        const char* variable = nullptr;
        for (std::size_t k = 2; k <= 4 && k <= left && variable == nullptr; ++k)
            variable = Gs1FindAiText(text.substr(p, k));
        // The length of an unknown AI's value is unknown too, so the next element cannot be
        // located and the walk ends.
        if (variable == nullptr)
            return nullptr;
        const std::size_t start = p + std::strlen(variable);
        std::size_t end = text.find(kGroupSeparator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (wanted == variable) {
            // Values of variable length are cut to n - 1 characters, those of fixed length to n.
            const std::size_t room = n > 0 ? n - 1 : 0;
            const std::size_t count = std::min(end - start, room);
            std::memcpy(out, s + start, count);
            out[count] = '\0';
            return out;
        }
        // Steps over the separator; the minimum keeps p at the end when the last value has none.
        p = std::min(text.size(), end + 1);
    }
    return nullptr;
}

int Gs1Parse(const char* code)
{
    if (code == nullptr)
        return kGs1Unknown;
    const std::size_t raw = std::strlen(code);
    // The limit applies to the raw length, line ends included.
    if (raw == 0 || raw >= 160)
        return kGs1Unknown;
    const std::string s = dropLineEnds(code);
    const std::size_t n = s.size();
    // A text of digits alone is decided here and never reaches the element or length tests below.
    // Text that held only line ends is empty by now and comes out as unknown.
    if (std::all_of(s.begin(), s.end(), isDigit)) {
        if (n == 8 && Gs1CheckDigit(s.c_str(), 8) == s[7])
            return kGs1Ean8;
        if (n == 13 && ean13CheckHolds(s.c_str()))
            return kGs1Ean13;
        if (n == 14 && Gs1CheckDigit(s.c_str(), 14) == s[13])
            return kGs1Itf14;
        return kGs1Unknown;
    }
    // Runs before the length tests, so a code of 68 or 150 characters with both AIs counts as
    // DataMatrix.
    if (holdsGtinAndSerial(s))
        return kGs1DataMatrix;
    if (n == 29 || n == 25)
        return kGs1DataMatrix;
    // The length test comes first and keeps s[2] and s[9] within the text.
    if (n >= 20 && s[2] == '-' && s[9] == '-' && std::all_of(s.begin() + 3, s.begin() + 9, isDigit))
        return kGs1Fur;
    if (n == 68)
        return kGs1Code68;
    if (n == 150)
        return kGs1Code150;
    return kGs1Unknown;
}

// An unrecognised code is not a failure: it yields the two bytes 00 00 and true. `len` may be
// null, and is otherwise zeroed before the null checks.
bool makeNomenclatureCode(const char* code, std::uint8_t* out, unsigned* len)
{
    unsigned scratch = 0;
    if (len == nullptr)
        len = &scratch;
    *len = 0;
    if (code == nullptr || out == nullptr)
        return false;
    const std::string s = dropLineEnds(code);
    NomenclatureWriter w(out, len);
    switch (Gs1Parse(s.c_str())) {
    case kGs1Ean8:
        w.type(kTypeEan8);
        w.gtin(DecimalToU64(s.c_str()));
        return true;
    case kGs1Ean13:
        w.type(kTypeEan13);
        w.gtin(DecimalToU64(s.c_str()));
        return true;
    case kGs1Itf14:
        w.type(kTypeItf14);
        w.gtin(DecimalToU64(s.c_str()));
        return true;
    case kGs1DataMatrix:
        w.type(kTypeDataMatrix);
        if (holdsGtinAndSerial(s))
            return writeDataMatrixWithAis(s, w);
        writeDataMatrixPlain(s, w);
        return true;
    case kGs1Fur:
        w.type(kTypeFur);
        w.append(s.data(), std::min<std::size_t>(s.size(), 21));
        return true;
    case kGs1Code68:
        w.type(kTypeC514);
        // Takes characters 8 to 30; Gs1Parse has ensured there are 68.
        w.append(s.data() + 8, 23);
        return true;
    case kGs1Code150:
        w.type(kTypeC51E);
        w.append(s.data(), 14);
        return true;
    default:
        w.type(kTypeUnknown);
        return true;
    }
}

bool isStrictBase64(const std::string& text)
{
    // Whole groups of four only, and "=" only as the padding of the last
    // group: a raw GS1 code or two codes run together also use nothing but
    // base64 letters, and a lenient decoder turns them into garbage.
    if (text.empty() || text.size() % 4 != 0)
        return false;
    const std::size_t dataEnd = text.find('=');
    if (dataEnd != std::string::npos) {
        // Allows "QQ==" (two from the first "=") but refuses "Q===" (three). The next test refuses
        // "QQ=A", where a letter follows the padding.
        if (text.size() - dataEnd > 2)
            return false;
        if (text.find_first_not_of('=', dataEnd) != std::string::npos)
            return false;
    }
    const std::size_t letters = dataEnd == std::string::npos ? text.size() : dataEnd;
    static constexpr std::string_view kLetters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < letters; ++i)
        if (kLetters.find(text[i]) == std::string_view::npos)
            return false;
    return true;
}

// Reports bad base64 as nullopt, whereas nomenclatureCodeFromBase64 lets Base64Error through.
std::optional<std::string> decodeMarkingCode(const std::string& base64)
{
    if (!isStrictBase64(base64))
        return std::nullopt;
    try {
        std::string bytes = decode64(base64);
        if (bytes.empty())
            return std::nullopt;
        return bytes;
    } catch (const Base64Error&) {
        return std::nullopt;
    }
}

std::string nomenclatureCodeFromBase64(const std::string& base64)
{
    if (base64.size() < 2)
        return {};
    const std::string b = decode64(base64);
    if (b.size() < 2)
        return {};
    std::uint64_t gtin = 0;
    // GTIN bytes beyond the end count as zero, so a short EAN or ITF code still gives padded
    // digits.
    for (std::size_t i = kGtinOffset; i < kSerialOffset; ++i)
        gtin = (gtin << 8) | (i < b.size() ? static_cast<std::uint8_t>(b[i]) : 0u);
    const std::string gtinText = std::to_string(gtin);
    const auto b0 = static_cast<std::uint8_t>(b[0]);
    const auto b1 = static_cast<std::uint8_t>(b[1]);
    auto is = [&](CodeType t) { return b0 == t.b0 && b1 == t.b1; };

    // Needs at least 8 bytes, otherwise substr throws. An appended 8005 value comes back as part
    // of the serial, as nothing marks the border between them.
    if (is(kTypeDataMatrix))
        return "01" + padLeft(gtinText, 14, '0') + "21" + b.substr(kSerialOffset) + kGroupSeparator;
    if (is(kTypeEan13))
        return padLeft(gtinText, 13, '0');
    if (is(kTypeEan8))
        return padLeft(gtinText, 8, '0');
    if (is(kTypeFur))
        return b.substr(2);
    if (is(kTypeItf14))
        return padLeft(gtinText, 14, '0');
    // Only 23 characters of the original were stored. The fixed prefix and the zeros restore its
    // length of 68, not its full content; the next kind does the same with 'A' up to 150.
    if (is(kTypeC514))
        return padRight("22N00000" + b.substr(2), 68, '0');
    if (is(kTypeC51E))
        return padRight(b.substr(2), 150, 'A');
    // The bare 00 00 written for an unrecognised code is too short for this and gives an empty
    // text.
    if (is(kTypeUnknown) && b.size() >= 8)
        return b.substr(2);
    return {};
}

// Version 2 and every unlisted number give "1.05".
std::string ffdVersionText(unsigned version)
{
    switch (version) {
    case 0: return "0.8";
    case 1: return "1.0";
    case 3: return "1.1";
    case 4: return "1.2";
    default: return "1.05";
    }
}

std::string timeStampUtc()
{
    // Seconds and milliseconds come from one clock reading, so they belong to the same moment.
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&secs, &utc);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d+%03u", utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<unsigned>(ms));
    return buf;
}
