/*
 * Maps Windows library names to Linux files and owns a dlopen handle for the life of one object.
 * Destruction calls dlclose, so an address obtained from symbol must not be used after its library
 * object is gone.
 */
#include "platform/DynamicLibrary.h"

#include <algorithm>
#include <cctype>
#include <dlfcn.h>

namespace platform {

std::string linuxLibraryPath(std::string_view windowsName)
{
    std::string path(windowsName);
    std::replace(path.begin(), path.end(), '\\', '/');
    constexpr std::string_view kDll = ".dll";
    if (path.size() >= kDll.size()) {
        // Only the suffix changes: "drv\Foo.DLL" becomes "drv/Foo.so", with the case of "Foo"
        // kept.
        const std::size_t at = path.size() - kDll.size();
        const bool isDll = std::equal(kDll.begin(), kDll.end(), path.begin() + at, [](char a, char b) {
            return a == std::tolower(static_cast<unsigned char>(b));
        });
        if (isDll)
            path.replace(at, kDll.size(), ".so");
    }
    return path;
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::open(const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return nullptr;
    // RTLD_NOW makes an unresolved function fail here instead of at its first call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return nullptr;
    return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle));
}

DynamicLibrary::~DynamicLibrary()
{
    dlclose(handle_);
}

void* DynamicLibrary::symbol(const char* name) const
{
    return dlsym(handle_, name);
}

} // namespace platform
