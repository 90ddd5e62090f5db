#pragma once
// How the method set 3 component finds its driver on Linux: the library
// libtilvard.so in a fixed driver folder, loaded by its absolute path while
// the working directory is that folder (so that whatever the driver opens
// relative to its own folder is found), then the working directory restored.

#include "platform/DynamicLibrary.h"

#include <cstddef>
#include <memory>
#include <string>

namespace tv::addin::set3 {

inline constexpr const char* kDriverFolder = "/opt/trv/tilvard";
inline constexpr const char* kDriverFile = "libtilvard.so";
// Names another driver folder in place of the fixed one (tests, or a driver
// installed elsewhere). Only an absolute folder is taken.
inline constexpr const char* kDriverFolderVariable = "TILVARD_DRIVER_DIR";
// The saved working directory must fit this buffer, terminator included;
// a longer one is neither changed nor restored.
inline constexpr std::size_t kWorkingDirectoryBuffer = 256;

// The driver folder in use; empty when the variable names a relative one.
std::string driverFolder();

// The driver library of the folder in use, or null.
std::unique_ptr<platform::DynamicLibrary> openDriverLibrary();

} // namespace tv::addin::set3
