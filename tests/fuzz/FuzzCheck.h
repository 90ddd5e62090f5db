// What the fuzz targets share: a check that stops the run with a message
// (libFuzzer keeps the input as a crash reproducer), and a reader that splits
// one input into the few choices a target makes and the bytes it feeds on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond)                                                                     \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                    \
        }                                                                                    \
    } while (0)

namespace tvfuzz {

// Takes choices from the front of the input; the rest is the payload. An
// input that runs short gives zeros, so every input is usable.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte()
    {
        if (pos_ >= size_)
            return 0;
        return data_[pos_++];
    }
    std::uint16_t u16()
    {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | (byte() << 8));
    }
    // The bytes not taken yet.
    std::span<const std::uint8_t> rest() const { return {data_ + pos_, size_ - pos_}; }
    std::string_view restText() const
    {
        return {reinterpret_cast<const char*>(data_ + pos_), size_ - pos_};
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

inline std::string_view asText(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tvfuzz
