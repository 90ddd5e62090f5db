/*
 * Converts the endpoint record between its fixed byte layout and typed fields, using one table of
 * offsets for both directions. parse() checks the size first, so every later access lies inside
 * the input; encode() starts from a zeroed buffer, so reserved and unused bytes go out as zero.
 * The two address helpers only format the stored octets.
 */
#include "link/ConnectSettings.h"

#include <algorithm>
#include <cstring>

namespace lumo::trexch {

namespace {

// Where each field lies in the record: the one place that knows the layout.
struct Field {
    std::size_t offset;
    std::size_t size;
};
constexpr Field kServerURL{0, 257};
constexpr Field kIpAddr{257, 4};
constexpr Field kPort{261, 2};
constexpr Field kTimeout{264, 2};

std::uint16_t get_u16(const std::uint8_t* p, Field f)
{
    // Low byte first: 0x90 0x1F gives 0x1F90, which is 8080.
    return static_cast<std::uint16_t>(p[f.offset] | (p[f.offset + 1] << 8));
}

void put_u16(std::uint8_t* p, Field f, std::uint16_t v)
{
    p[f.offset] = static_cast<std::uint8_t>(v & 0xFF);
    p[f.offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::optional<ConnectSettings> ConnectSettings::parse(const std::uint8_t* bytes, std::size_t n)
{
    if (bytes == nullptr || (n != kShortSize && n != kLongSize))
        return std::nullopt;
    ConnectSettings s;
    // The name ends at its first zero byte and never runs past its field.
    const std::uint8_t* name = bytes + kServerURL.offset;
    const std::uint8_t* end = std::find(name, name + kServerURL.size, std::uint8_t{0});
    s.ServerURL.assign(reinterpret_cast<const char*>(name), static_cast<std::size_t>(end - name));
    std::memcpy(s.ipaddr.data(), bytes + kIpAddr.offset, kIpAddr.size);
    s.port = get_u16(bytes, kPort);
    // A short record leaves timeout empty, which keeps "not sent" apart from a sent 0.
    if (n == kLongSize)
        s.timeout = get_u16(bytes, kTimeout);
    return s;
}

std::vector<std::uint8_t> ConnectSettings::encode(bool long_form) const
{
    std::vector<std::uint8_t> out(long_form ? kLongSize : kShortSize, 0);
    // Copies at most 256 bytes, so the field's last byte stays zero and ends the name.
    std::memcpy(out.data() + kServerURL.offset, ServerURL.data(), std::min(ServerURL.size(), kServerURL.size - 1));
    std::memcpy(out.data() + kIpAddr.offset, ipaddr.data(), kIpAddr.size);
    put_u16(out.data(), kPort, port);
    if (long_form)
        put_u16(out.data(), kTimeout, timeout.value_or(0));
    return out;
}

std::uint32_t ConnectSettings::ip_number() const
{
    // As the register's memory holds it: the bytes read little-endian.
    return static_cast<std::uint32_t>(ipaddr[0]) | (static_cast<std::uint32_t>(ipaddr[1]) << 8) |
           (static_cast<std::uint32_t>(ipaddr[2]) << 16) | (static_cast<std::uint32_t>(ipaddr[3]) << 24);
}

std::string ConnectSettings::ip_text() const
{
    return std::to_string(ipaddr[0]) + "." + std::to_string(ipaddr[1]) + "." + std::to_string(ipaddr[2]) + "." +
           std::to_string(ipaddr[3]);
}

}  // namespace lumo::trexch
