#include "common/json/Reader.h"
#include "common/json/ReaderParts.h"

#include <boost/json/basic_parser_impl.hpp>

#include <sys/mman.h>

#include <new>
#include <string>
#include <vector>

namespace json {

namespace {

namespace bj = boost::json;
using boost::json::string_view;
using ErrorCode = boost::system::error_code;

// Storage of a stack chunk. Large chunks are mapped straight from the system,
// so that each one is given back the moment it is drained, whatever the
// allocator's thresholds have become: a long array is then never held twice,
// once as pending items and once as the finished array.
constexpr std::size_t kMappedChunkBytes = 1 << 20;

void* takeChunk(std::size_t bytes)
{
    if (bytes < kMappedChunkBytes)
        return ::operator new(bytes);
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return p;
}

void giveChunk(void* p, std::size_t bytes)
{
    if (bytes < kMappedChunkBytes)
        ::operator delete(p);
    else
        munmap(p, bytes);
}

// A stack kept in chunks that double in size up to a bound: growing never
// copies what is already there (a vector's growth holds old and new storage
// at once), and taking the top items out hands each chunk back as soon as
// it is empty.
template <typename T>
class ChunkStack {
public:
    ChunkStack() = default;
    ChunkStack(const ChunkStack&) = delete;
    ChunkStack& operator=(const ChunkStack&) = delete;
    ~ChunkStack()
    {
        drainTop(size_, [](T&&) {});
        for (Chunk& c : chunks_)
            giveChunk(c.items, c.capacity * sizeof(T));
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& back() { return chunks_[top_].items[chunks_[top_].used - 1]; }

    template <typename... Args>
    void emplace(Args&&... args)
    {
        if (chunks_.empty() || chunks_[top_].used == chunks_[top_].capacity)
            grow();
        Chunk& c = chunks_[top_];
        new (c.items + c.used) T(std::forward<Args>(args)...);
        ++c.used;
        ++size_;
    }

    // Hands the top `n` items, bottom first, to `sink` and removes them. The
    // chunk the run starts in stays (with what lies below the run) and takes
    // the next items.
    template <typename Sink>
    void drainTop(std::size_t n, Sink&& sink)
    {
        if (n == 0)
            return;
        std::size_t first = top_;
        std::size_t left = n;
        while (left > chunks_[first].used) {
            left -= chunks_[first].used;
            --first;
        }
        const std::size_t keep = chunks_[first].used - left;
        for (std::size_t i = first; i <= top_; ++i) {
            Chunk& c = chunks_[i];
            for (std::size_t j = i == first ? keep : 0; j < c.used; ++j) {
                sink(std::move(c.items[j]));
                c.items[j].~T();
            }
            c.used = i == first ? keep : 0;
            if (i != first) {
                giveChunk(c.items, c.capacity * sizeof(T));
                c.items = nullptr;
            }
        }
        chunks_.resize(first + 1);
        top_ = first;
        size_ -= n;
    }

private:
    static constexpr std::size_t kFirstCapacity = 64;
    static constexpr std::size_t kLargestCapacity = 4 * kMappedChunkBytes / sizeof(T);

    struct Chunk {
        T* items;
        std::size_t capacity;
        std::size_t used;
    };

    void grow()
    {
        const std::size_t capacity =
            chunks_.empty() ? kFirstCapacity : std::min(2 * chunks_[top_].capacity, kLargestCapacity);
        chunks_.reserve(chunks_.size() + 1);
        chunks_.push_back(Chunk{static_cast<T*>(takeChunk(capacity * sizeof(T))), capacity, 0});
        top_ = chunks_.size() - 1;
    }

    std::vector<Chunk> chunks_;
    std::size_t top_ = 0;
    std::size_t size_ = 0;
};

// Builds the value bottom-up on two stacks, the way boost::json's own
// value_stack does: scalars and finished containers are pushed on `values_`,
// object names on `names_`; a container end moves its last n entries into
// one new value of exactly that size. This keeps reading free of recursion,
// and a message's peak memory near the size of the value it makes.
class Builder {
public:
    constexpr static std::size_t max_object_size = std::size_t(-1);
    constexpr static std::size_t max_array_size = std::size_t(-1);
    constexpr static std::size_t max_key_size = std::size_t(-1);
    constexpr static std::size_t max_string_size = std::size_t(-1);

    Value take() { return values_.empty() ? Value() : std::move(values_.back()); }

    bool on_document_begin(ErrorCode&) { return true; }
    bool on_document_end(ErrorCode&) { return true; }
    bool on_object_begin(ErrorCode&) { return true; }
    bool on_array_begin(ErrorCode&) { return true; }

    bool on_object_end(std::size_t n, ErrorCode&)
    {
        Object obj;
        obj.reserve(n);
        names_.drainTop(n, [&obj](std::string&& name) { obj.emplace_back(std::move(name), Value()); });
        std::size_t i = 0;
        values_.drainTop(n, [&obj, &i](Value&& v) { obj[i++].second = std::move(v); });
        values_.emplace(std::move(obj));
        return true;
    }

    bool on_array_end(std::size_t n, ErrorCode&)
    {
        Array arr;
        arr.reserve(n);
        values_.drainTop(n, [&arr](Value&& v) { arr.push_back(std::move(v)); });
        values_.emplace(std::move(arr));
        return true;
    }

    bool on_key_part(string_view s, std::size_t, ErrorCode&)
    {
        text_.append(s.data(), s.size());
        return true;
    }
    bool on_key(string_view s, std::size_t, ErrorCode&)
    {
        names_.emplace(finishText(s));
        return true;
    }
    bool on_string_part(string_view s, std::size_t, ErrorCode&)
    {
        text_.append(s.data(), s.size());
        return true;
    }
    bool on_string(string_view s, std::size_t, ErrorCode&)
    {
        values_.emplace(finishText(s));
        return true;
    }

    bool on_number_part(string_view s, ErrorCode&)
    {
        number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, string_view, ErrorCode&)
    {
        number_.clear();
        values_.emplace(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, string_view, ErrorCode&)
    {
        number_.clear();
        values_.emplace(u);
        return true;
    }
    bool on_double(double d, string_view s, ErrorCode&)
    {
        values_.emplace(detail::exactReal(d, number_, {s.data(), s.size()}));
        return true;
    }

    bool on_bool(bool b, ErrorCode&)
    {
        values_.emplace(b);
        return true;
    }
    bool on_null(ErrorCode&)
    {
        values_.emplace(nullptr);
        return true;
    }
    bool on_comment_part(string_view, ErrorCode&) { return true; }
    bool on_comment(string_view, ErrorCode&) { return true; }

private:
    std::string finishText(string_view last) { return detail::finishText(text_, {last.data(), last.size()}); }

    ChunkStack<Value> values_;
    ChunkStack<std::string> names_;
    std::string text_;
    std::string number_;
};

bool isTrailingFiller(char c)
{
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bj::parse_options readerOptions()
{
    bj::parse_options opt;
    opt.max_depth = kMaxDepth;
    opt.allow_invalid_utf8 = true;
    return opt;
}

} // namespace

bool read(std::string_view text, Value& out, std::string& error)
{
    out = Value();
    // Clients end a request with NUL bytes; they (and blanks around them)
    // are not part of the document.
    while (!text.empty() && isTrailingFiller(text.back()))
        text.remove_suffix(1);
    try {
        bj::basic_parser<Builder> parser(readerOptions());
        ErrorCode ec;
        const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
        if (ec || used != text.size()) {
            error = (ec ? ec.message() : std::string("extra data after the value")) +
                    " at offset " + std::to_string(used);
            return false;
        }
        out = parser.handler().take();
        return true;
    } catch (const std::exception& e) {
        // Only allocation failures can get here.
        error = e.what();
    } catch (...) {
        error = "unknown failure";
    }
    out = Value();
    return false;
}

bool read(std::string_view text, Value& out)
{
    std::string ignored;
    return read(text, out, ignored);
}

} // namespace json
