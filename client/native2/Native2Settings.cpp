/*
 * Turns the host's name and value texts into typed settings. A numeric value is parsed and checked
 * against its row in the range table before any field is written, so a refused value leaves the
 * old one in place. Text values are stored as given, except that a COM port name gets the Windows
 * device prefix. The model is not checked when it is stored; applyModelRule replaces an unknown
 * one when it is called.
 */
#include "client/native2/Native2Settings.h"

#include <limits>

namespace morlettlib {

namespace {

constexpr std::string_view kModel211 = "211K";
constexpr std::string_view kModel245 = "245K";

// A fixed list of characters: std::isspace would depend on the locale and is undefined for
// negative char values, such as UTF-8 bytes where char is signed.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Decides which port names get the device prefix: "com12" does, "/dev/ttyS0" and an already
// prefixed name do not, so the prefix is never doubled. The length test must come first, because
// it guards the three index reads.
bool startsWithComAnyCase(std::string_view v)
{
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
    return v.size() >= 3 && upper(v[0]) == 'C' && upper(v[1]) == 'O' && upper(v[2]) == 'M';
}

// Null means the name has no numeric row: it is a text, a flag or no setting at all.
const NumericSettingRange* rangeOf(std::string_view name)
{
    for (const auto& r : kNumericSettingRanges)
        if (r.name == name)
            return &r;
    return nullptr;
}

// Compares values, not addresses: a sanitizer build does not fold a
// comparison of a table element's address with null into a constant.
constexpr std::uint32_t mostOf(std::string_view name)
{
    for (const auto& r : kNumericSettingRanges)
        if (r.name == name)
            return r.most;
    return 0;
}

// Stored in signed 32-bit fields; the time-out in milliseconds.
static_assert(std::uint64_t{mostOf("Timeout")} * 1000u <= std::uint64_t{std::numeric_limits<std::int32_t>::max()});
// The highest speed in the table, 4000000, must fit because set() casts it to a signed field; a
// larger row stops the build here.
static_assert(mostOf("Baud") <= std::uint32_t{std::numeric_limits<std::int32_t>::max()});
static_assert(mostOf("Port") <= std::numeric_limits<std::uint16_t>::max());

} // namespace

std::uint32_t Native2Settings::leadingNumber(std::string_view value)
{
    std::size_t i = 0;
    while (i < value.size() && isBlank(value[i]))
        ++i;
    std::uint64_t n = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + std::uint64_t(value[i] - '0');
        // Clamping after each digit keeps n at 4294967295 or less, so the next n * 10 + 9 cannot
        // overflow 64 bits. "99999999999" therefore ends as 4294967295 instead of wrapping into a
        // valid range.
        if (n > kMax)
            n = kMax;
    }
    return static_cast<std::uint32_t>(n);
}

std::optional<std::uint32_t> Native2Settings::numberInRange(std::string_view name, std::string_view value)
{
    const NumericSettingRange* range = rangeOf(name);
    std::size_t i = 0;
    while (i < value.size() && isBlank(value[i]))
        ++i;
    // leadingNumber gives 0 both for "0" and for no digits, and 0 is a valid "CashBox", so missing
    // digits have to be refused before it is called.
    if (range == nullptr || i == value.size() || value[i] < '0' || value[i] > '9')
        return std::nullopt;
    const std::uint32_t n = leadingNumber(value);
    if (n < range->least || n > range->most)
        return std::nullopt;
    return n;
}

Native2Settings::SetResult Native2Settings::set(std::string_view name, std::string_view value)
{
    std::uint32_t number = 0;
    // Checked ahead of the assignments, so the narrowing casts below only see values within the
    // table's range. "Timeout" with "30" is stored as 30000.
    if (rangeOf(name) != nullptr) {
        const auto n = numberInRange(name, value);
        if (!n)
            return SetResult::BadValue;
        number = *n;
    }
    if (name == "Uri")
        uri = value;
    else if (name == "Port")
        port = static_cast<std::uint16_t>(number);
    else if (name == "Timeout")
        timeout = static_cast<std::int32_t>(number * 1000u);  // seconds on the page, milliseconds inside
    else if (name == "DevicePassword")
        devicePassword = value;
    else if (name == "Login")
        login = value;
    else if (name == "Password")
        password = value;
    else if (name == "CashBox")
        cashBox = static_cast<std::int32_t>(number);
    else if (name == "Debug")
        debug = value == "true";
    else if (name == "ExtCloseShift")
        extCloseShift = value == "true";
    else if (name == "ComDev")
        comDev = startsWithComAnyCase(value) ? std::string(kDevicePrefix) + std::string(value) : std::string(value);
    else if (name == "Baud")
        baud = static_cast<std::int32_t>(number);
    else if (name == "Serial")
        serial = value;
    else if (name == "Model")
        model = value;
    else
        return SetResult::UnknownName;
    return SetResult::Stored;
}

// The comparison is exact, so an empty model or "245k" becomes "211K". The returned reference is
// to the member itself and changes with it.
const std::string& Native2Settings::applyModelRule()
{
    if (model != kModel211 && model != kModel245)
        model = kModel211;
    return model;
}

} // namespace morlettlib
