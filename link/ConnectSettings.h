#pragma once
// The endpoint record a Vcom-family register sends with command 0 on a relay
// pipe, parsed at the edge into a typed record. Wire layout (no padding;
// multi-byte fields little-endian except ipaddr):
//
//   short form, 263 bytes:  0 ServerURL[257]  257 ipaddr[4] (network order) 261
//   port u16 long form, 272 bytes:   the short form, 263 reserved, 264 timeout
//   u16 (ms), 266 reserved[6]

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumo::trexch {

struct ConnectSettings {
    static constexpr std::size_t kShortSize = 263;
    static constexpr std::size_t kLongSize = 272;

    std::string ServerURL;                 // host name, up to its first zero byte (at most 256
                                           // characters)
    std::array<std::uint8_t, 4> ipaddr{};  // first octet of the dotted form first; all 0 = none
    std::uint16_t port = 0;                // 0 = no endpoint
    std::optional<std::uint16_t> timeout;  // long form only

    // A record of exactly the short or the long size; nothing otherwise.
    static std::optional<ConnectSettings> parse(const std::uint8_t* bytes, std::size_t n);
    std::vector<std::uint8_t> encode(bool long_form) const;

    bool has_ip() const { return ipaddr != std::array<std::uint8_t, 4>{}; }
    std::uint32_t ip_number() const;  // for the log: the four bytes as one number
    std::string ip_text() const;      // dotted form
    // Port set and a host name or an address given.
    bool usable() const { return port != 0 && (!ServerURL.empty() || has_ip()); }
};

}  // namespace lumo::trexch
