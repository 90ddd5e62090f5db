/*
 * Answers registry lookups through one process-wide choice of source. Callers ask registry() for
 * the current object and read through its virtual readString; installRegistry swaps that object
 * for later calls.
 */
#include "platform/Registry.h"

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {

constexpr std::string_view kInstallKey = "SOFTWARE\\TRV\\tilvard";
constexpr std::string_view kInstallValue = "InstallLocation";
constexpr const char* kInstallVariable = "TILVARD_INSTALL_LOCATION";

// Not owned. The atomic protects only the swap: a reference already returned by registry() keeps
// pointing to the earlier object.
std::atomic<const Registry*> installed{nullptr};

} // namespace

const Registry& registry()
{
    static const EnvironmentRegistry system;
    const Registry* current = installed.load();
    return current != nullptr ? *current : system;
}

void installRegistry(const Registry* replacement)
{
    installed.store(replacement);
}

std::optional<std::string> EnvironmentRegistry::readString(std::string_view key, std::string_view name,
                                                           unsigned) const
{
    // Both views of the registry hold the same value here.
    if (key != kInstallKey || name != kInstallValue)
        return std::nullopt;
    // A variable set to empty text yields an empty string, not "not found".
    const char* value = std::getenv(kInstallVariable);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

void MemoryRegistry::set(View view, std::string key, std::string name, std::string value)
{
    // Setting the same view, key and name again replaces the value.
    values_[{view, std::move(key), std::move(name)}] = std::move(value);
}

std::optional<std::string> MemoryRegistry::readString(std::string_view key, std::string_view name,
                                                      unsigned accessMask) const
{
    // Counted before the lookup, so misses count too.
    ++reads_;
    // A 64-bit process reads the 64-bit view unless it asks for the other.
    const View view = (accessMask & kRegistryWow64_32Key) != 0 ? View::Bits32 : View::Bits64;
    // Matching is exact, including letter case. Mask 0x20219 has bit 0x0200 set and searches only
    // Bits32.
    const auto found = values_.find(std::make_tuple(view, std::string(key), std::string(name)));
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

} // namespace platform
