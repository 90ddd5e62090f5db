#pragma once
// Single-producer single-consumer byte ring. The port thread appends whole
// chunks; the frame cutter's thread copies what is held and consumes from the
// front. Lock-free: the producer stores the bytes before it adds to the count
// (release), the consumer reads the count (acquire) before it copies.

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace lumo::trexch {

class spsc_ringbuffer {
public:
    static constexpr std::uint32_t kDefaultSize = 10240;

    explicit spsc_ringbuffer(std::uint32_t size = kDefaultSize)
        : size_(size), storage_(std::make_unique<std::uint8_t[]>(size)) {}

    std::uint32_t size() const { return size_; }
    // Largest number of bytes the ring holds: one less than its size.
    std::uint32_t capacity() const { return size_ - 1; }
    std::uint32_t count() const { return count_.load(std::memory_order_acquire); }

    // Producer: stores all n bytes, or nothing when they would not fit.
    bool push(const std::uint8_t* data, std::uint32_t n)
    {
        if (static_cast<std::uint64_t>(count()) + n >= size_)
            return false;
        const std::uint32_t first = std::min(n, size_ - write_);
        std::memcpy(storage_.get() + write_, data, first);
        std::memcpy(storage_.get(), data + first, n - first);
        write_ = (write_ + n) % size_;
        count_.fetch_add(n, std::memory_order_acq_rel);
        return true;
    }

    // Consumer: copies every held byte, in order, into `out`.
    std::uint32_t snapshot(std::vector<std::uint8_t>& out) const
    {
        const std::uint32_t c = count();
        out.resize(c);
        const std::uint32_t first = std::min(c, size_ - read_);
        std::memcpy(out.data(), storage_.get() + read_, first);
        std::memcpy(out.data() + first, storage_.get(), c - first);
        return c;
    }

    // Consumer: drops n bytes from the front (n <= count()).
    void consume(std::uint32_t n)
    {
        read_ = (read_ + n) % size_;
        count_.fetch_sub(n, std::memory_order_acq_rel);
    }

private:
    const std::uint32_t size_;
    std::unique_ptr<std::uint8_t[]> storage_;
    std::uint32_t read_ = 0;   // consumer only
    std::uint32_t write_ = 0;  // producer only
    std::atomic<std::uint32_t> count_{0};
};

}  // namespace lumo::trexch
