#pragma once
// The operating system's cryptographic random source.

#include <cstddef>
#include <string>

namespace platform {

// Fills `size` bytes from getrandom(2), retrying interrupted and short reads.
// False (errno set) when the source cannot deliver.
bool randomBytes(void* buffer, std::size_t size);

// A fresh 128-bit random token as 32 lower-case hex digits. Throws
// std::system_error when the random source fails: a guessable token must
// never be handed out instead.
std::string randomToken128();

} // namespace platform
