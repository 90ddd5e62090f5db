#pragma once
// Loading shared libraries at run time: dlopen, dlsym and dlclose in place
// of LoadLibraryA, GetProcAddress and FreeLibrary.

#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The Linux file of a Windows library name: backslashes become '/', and a
// trailing ".dll" (any letter case) becomes ".so".
std::string linuxLibraryPath(std::string_view windowsName);

class DynamicLibrary {
public:
    // Loads the library at an absolute path; null when the path is relative
    // (a bare name would be searched for along the loader's path, so the
    // file actually loaded would depend on the environment) or the library
    // cannot be loaded.
    static std::unique_ptr<DynamicLibrary> open(const std::string& path);

    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Address of an exported symbol, or null.
    void* symbol(const char* name) const;

private:
    explicit DynamicLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

} // namespace platform
