#pragma once
// Finding, loading and binding a component's driver library the Windows
// way: the installation folder from the registry, the library file below
// it, and every export of the set looked up by name. Binding is all or
// nothing: a library that lacks any export is unloaded again.

#include "platform/DynamicLibrary.h"
#include "platform/Registry.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tv::addin {

// Where one component's loader looks.
struct LoaderValues {
    std::string_view key;         // under HKEY_LOCAL_MACHINE
    std::string_view valueName;   // the installation folder
    unsigned accessMask;          // selects the registry view
    std::string_view libraryFile; // relative to the folder, Windows form
};

inline constexpr std::string_view kInstallKey = "SOFTWARE\\TRV\\tilvard";
inline constexpr std::string_view kInstallValue = "InstallLocation";
// KEY_READ with KEY_WOW64_32KEY: the 64-bit components read the 32-bit view.
inline constexpr unsigned kAccess64BitBuild = platform::kRegistryKeyRead | platform::kRegistryWow64_32Key;

// The registry value buffer of the loader, terminator included.
inline constexpr std::size_t kRegistryValueBuffer = 512;

// Registry result codes the loader can meet.
inline constexpr long kRegistrySuccess = 0;
inline constexpr long kRegistryFileNotFound = 2;
inline constexpr long kRegistryMoreData = 234;

// Sets `text` to `defaultText`, then to the value's content up to its first
// NUL when the value exists and fits the loader's buffer. Returns the
// registry's result code.
long read_registry_string(const platform::Registry& registry, const LoaderValues& values,
                          std::string& text, const std::string& defaultText);

// The Windows path of the library: the folder, one "\" unless it already
// ends in one, then the library file. Empty when the folder is empty.
std::string libraryPathText(std::string_view installFolder, std::string_view libraryFile);

// Opens the library a binding is to bind; null when there is none. Used by
// loaders that do not find their library through the registry.
using LibraryOpener = std::function<std::unique_ptr<platform::DynamicLibrary>()>;

class DriverBinding {
public:
    DriverBinding(const LoaderValues& values, std::span<const char* const> exportNames);
    DriverBinding(LibraryOpener opener, std::span<const char* const> exportNames);

    // Tries to bind while unbound; afterwards the binding is complete or
    // there is none.
    void init_library();
    // Unloads a bound library; nothing happens when none is bound.
    void unload();
    bool bound() const { return library_ != nullptr; }

    template <class Fn>
    Fn get(std::size_t index) const
    {
        return reinterpret_cast<Fn>(exports_.at(index));
    }

private:
    std::unique_ptr<platform::DynamicLibrary> openFromRegistry() const;

    LoaderValues values_{};
    LibraryOpener opener_;
    std::span<const char* const> names_;
    std::unique_ptr<platform::DynamicLibrary> library_;
    std::vector<void*> exports_;
};

} // namespace tv::addin
