#pragma once
// A shared byte array with its length: the unit that travels between the
// ports, the frame cutter, the link core and the pipes. Passed by value, so
// that sender and receiver share the bytes instead of copying them.

#include <cstdint>
#include <cstring>
#include <memory>

namespace lumo::trexch {

struct ByteChunk {
    std::shared_ptr<std::uint8_t[]> data;
    std::uint32_t len = 0;

    ByteChunk() = default;
    ByteChunk(std::shared_ptr<std::uint8_t[]> bytes, std::uint32_t length)
        : data(std::move(bytes)), len(length) {}

    static ByteChunk allocate(std::uint32_t n)
    {
        // make_shared for arrays value-initialises: no stale bytes leak out.
        return ByteChunk(std::make_shared<std::uint8_t[]>(n == 0 ? 1 : n), n);
    }
    static ByteChunk copy_of(const void* bytes, std::uint32_t n)
    {
        ByteChunk c = allocate(n);
        if (n != 0)
            std::memcpy(c.data.get(), bytes, n);
        return c;
    }

    // A chunk whose array is null holds nothing at all (not even zero bytes).
    bool is_null() const { return !data; }
    std::uint8_t* bytes() const { return data.get(); }
    void reset() { data.reset(); len = 0; }
};

}  // namespace lumo::trexch
