#pragma once
// Read-only access to string values of the machine's registry, the way the
// Windows add-ins find their driver's installation folder. This platform has
// no registry: the system layer answers the one value the add-ins read,
// "InstallLocation" of "SOFTWARE\TRV\tilvard", from the environment variable
// TILVARD_INSTALL_LOCATION, and "not found" for anything else. Tests may
// install a registry of their own.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace platform {

// Access-mask bits the callers pass through unchanged.
constexpr unsigned kRegistryKeyRead = 0x20019;
constexpr unsigned kRegistryWow64_32Key = 0x0200;
constexpr unsigned kRegistryWow64_64Key = 0x0100;

class Registry {
public:
    virtual ~Registry() = default;
    // The value `name` of `key` under HKEY_LOCAL_MACHINE, read through the
    // view that `accessMask` selects; empty when the key or the value is
    // missing.
    virtual std::optional<std::string> readString(std::string_view key, std::string_view name,
                                                  unsigned accessMask) const = 0;
};

// The registry in use: the installed one, else the system layer.
const Registry& registry();

// Makes `replacement` the registry in use until it is installed again with
// null (tests only; the caller keeps it alive meanwhile).
void installRegistry(const Registry* replacement);

// The system layer described above.
class EnvironmentRegistry final : public Registry {
public:
    std::optional<std::string> readString(std::string_view key, std::string_view name,
                                          unsigned accessMask) const override;
};

// A registry held in memory, with separate 32-bit and 64-bit views. Counts
// the reads so that tests can see how often a caller looks.
class MemoryRegistry final : public Registry {
public:
    enum class View { Bits32, Bits64 };
    void set(View view, std::string key, std::string name, std::string value);
    std::optional<std::string> readString(std::string_view key, std::string_view name,
                                          unsigned accessMask) const override;
    int reads() const { return reads_; }

private:
    std::map<std::tuple<View, std::string, std::string>, std::string, std::less<>> values_;
    mutable int reads_ = 0;
};

} // namespace platform
