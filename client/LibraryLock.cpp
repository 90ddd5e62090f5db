/*
 * Hands out one process-wide recursive mutex, built thread-safely on first use.
 */
#include "client/LibraryLock.h"

namespace morlettlib {

std::recursive_mutex& libraryMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

} // namespace morlettlib
