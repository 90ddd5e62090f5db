#include "client/native2/Native2Settings.h"

#include <limits>

namespace morlettlib {

namespace {

constexpr std::string_view kModel211 = "211K";
constexpr std::string_view kModel245 = "245K";

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool startsWithComAnyCase(std::string_view v)
{
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
    return v.size() >= 3 && upper(v[0]) == 'C' && upper(v[1]) == 'O' && upper(v[2]) == 'M';
}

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
        if (n > kMax)
            n = kMax;
    }
    return static_cast<std::uint32_t>(n);
}

bool Native2Settings::set(std::string_view name, std::string_view value)
{
    if (name == "Uri")
        uri = value;
    else if (name == "Port")
        port = static_cast<std::uint16_t>(leadingNumber(value));
    else if (name == "Timeout") {
        // Seconds on the page, milliseconds inside; saturates instead of
        // wrapping into a negative time-out.
        const std::uint64_t ms = std::uint64_t(leadingNumber(value)) * 1000u;
        constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
        timeout = static_cast<std::int32_t>(ms > kMax ? kMax : ms);
    } else if (name == "DevicePassword")
        devicePassword = value;
    else if (name == "Login")
        login = value;
    else if (name == "Password")
        password = value;
    else if (name == "CashBox")
        cashBox = static_cast<std::int32_t>(leadingNumber(value));
    else if (name == "Debug")
        debug = value == "true";
    else if (name == "ExtCloseShift")
        extCloseShift = value == "true";
    else if (name == "ComDev")
        comDev = startsWithComAnyCase(value) ? std::string(kDevicePrefix) + std::string(value) : std::string(value);
    else if (name == "Baud")
        baud = static_cast<std::int32_t>(leadingNumber(value));
    else if (name == "Serial")
        serial = value;
    else if (name == "Model")
        model = value;
    else
        return false;
    return true;
}

const std::string& Native2Settings::applyModelRule()
{
    if (model != kModel211 && model != kModel245)
        model = kModel211;
    return model;
}

} // namespace morlettlib
