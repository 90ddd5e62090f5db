#include "common/json/Reader.h"

#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <string>
#include <vector>

namespace json {

namespace {

namespace bj = boost::json;
using boost::json::string_view;
using ErrorCode = boost::system::error_code;

// Builds the value bottom-up on two flat stacks, the way boost::json's own
// value_stack does: scalars and finished containers are pushed on `values_`,
// object names on `names_`; a container end moves its last n entries into
// one new value. This keeps reading free of recursion.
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
        const std::size_t firstValue = values_.size() - n;
        const std::size_t firstName = names_.size() - n;
        for (std::size_t i = 0; i < n; ++i)
            obj.emplace_back(std::move(names_[firstName + i]), std::move(values_[firstValue + i]));
        values_.resize(firstValue);
        names_.resize(firstName);
        values_.emplace_back(std::move(obj));
        return true;
    }

    bool on_array_end(std::size_t n, ErrorCode&)
    {
        const std::size_t first = values_.size() - n;
        Array arr(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(first)),
                  std::make_move_iterator(values_.end()));
        values_.resize(first);
        values_.emplace_back(std::move(arr));
        return true;
    }

    bool on_key_part(string_view s, std::size_t, ErrorCode&)
    {
        text_.append(s.data(), s.size());
        return true;
    }
    bool on_key(string_view s, std::size_t, ErrorCode&)
    {
        names_.push_back(finishText(s));
        return true;
    }
    bool on_string_part(string_view s, std::size_t, ErrorCode&)
    {
        text_.append(s.data(), s.size());
        return true;
    }
    bool on_string(string_view s, std::size_t, ErrorCode&)
    {
        values_.emplace_back(finishText(s));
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
        values_.emplace_back(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, string_view, ErrorCode&)
    {
        number_.clear();
        values_.emplace_back(u);
        return true;
    }
    bool on_double(double d, string_view s, ErrorCode&)
    {
        // Boost.JSON 1.81 may be one unit in the last place off; the literal
        // is read again with the correctly rounded from_chars so that reals
        // survive a read/write round trip exactly.
        number_.append(s.data(), s.size());
        double exact = 0;
        const char* first = number_.data();
        const char* last = first + number_.size();
        auto [ptr, ec] = std::from_chars(first, last, exact);
        if (ec == std::errc() && ptr == last)
            d = exact;
        number_.clear();
        values_.emplace_back(d);
        return true;
    }

    bool on_bool(bool b, ErrorCode&)
    {
        values_.emplace_back(b);
        return true;
    }
    bool on_null(ErrorCode&)
    {
        values_.emplace_back(nullptr);
        return true;
    }
    bool on_comment_part(string_view, ErrorCode&) { return true; }
    bool on_comment(string_view, ErrorCode&) { return true; }

private:
    std::string finishText(string_view last)
    {
        if (text_.empty())
            return std::string(last.data(), last.size());
        text_.append(last.data(), last.size());
        std::string whole = std::move(text_);
        text_.clear();
        return whole;
    }

    std::vector<Value> values_;
    std::vector<std::string> names_;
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
