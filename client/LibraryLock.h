#pragma once
// The one lock of the library's process-wide state: the client log settings,
// the 1C method set's settings, devices, last error and output buffers, and
// the shared transport. It is recursive because an export that holds it
// writes log lines, which take it again.

#include <mutex>

namespace morlettlib {

std::recursive_mutex& libraryMutex();

} // namespace morlettlib
