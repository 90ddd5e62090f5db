#pragma once
// The built libtilvard64 loaded through dlopen, as its callers load it, and
// its entry points looked up by name.

#include <dlfcn.h>
#include <stdlib.h>

#include "tests/client/TempEnv.h"

namespace clienttest {

struct LibraryHandle {
    void* handle = nullptr;

    template <typename F>
    F* fn(const char* name) const
    {
        return reinterpret_cast<F*>(::dlsym(handle, name));
    }
};

// Loaded for one test and closed after it.
struct ScopedLibrary : LibraryHandle {
    explicit ScopedLibrary(const char* path) { handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL); }
    ~ScopedLibrary()
    {
        if (handle != nullptr)
            ::dlclose(handle);
    }
    ScopedLibrary(const ScopedLibrary&) = delete;
    ScopedLibrary& operator=(const ScopedLibrary&) = delete;
};

// Loaded once per process with its roaming folder in a temporary home, so
// that its log folders land there; it stays loaded to the end.
struct HomedLibrary : LibraryHandle {
    TempDir home;

    explicit HomedLibrary(const char* path)
    {
        ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        handle = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    }
};

} // namespace clienttest
