// writeCompactMaskedText: a parser handler that writes each token as it is
// read, so the masked form of a message never needs the message's tree.
#include "common/json/Reader.h"
#include "common/json/ReaderParts.h"
#include "common/json/Writer.h"
#include "common/json/WriterParts.h"

#include <boost/json/basic_parser_impl.hpp>

#include <vector>

namespace json {

namespace {

namespace bj = boost::json;
using boost::json::string_view;
using ErrorCode = boost::system::error_code;

// Holds its own quotes because it is appended to the output as is, without writeString.
constexpr std::string_view kMask = "\"***\"";

// Boost.JSON calls the on_ methods in document order, and each writes its token to `out_` at once.
// A key decides whether the value after it is masked. If "p" is a secret name,
// {"a":1,"p":[1,2],"b":null} comes out as {"a":1,"p":"***","b":null}.
class MaskingEcho {
public:
    // basic_parser needs these four constants from its handler; the largest size_t sets no
    // practical bound.
    constexpr static std::size_t max_object_size = std::size_t(-1);
    constexpr static std::size_t max_array_size = std::size_t(-1);
    constexpr static std::size_t max_key_size = std::size_t(-1);
    constexpr static std::size_t max_string_size = std::size_t(-1);

    explicit MaskingEcho(std::string& out) : out_(out) {}

    bool on_document_begin(ErrorCode&) { return true; }
    bool on_document_end(ErrorCode&) { return true; }

    bool on_object_begin(ErrorCode&) { return openContainer('{'); }
    bool on_array_begin(ErrorCode&) { return openContainer('['); }
    bool on_object_end(std::size_t, ErrorCode&) { return closeContainer('}'); }
    bool on_array_end(std::size_t, ErrorCode&) { return closeContainer(']'); }

    bool on_key_part(string_view s, std::size_t, ErrorCode&) { return keepPart(s); }
    bool on_key(string_view s, std::size_t, ErrorCode&)
    {
        // Keys inside a masked container must neither be written nor change `maskNext_`.
        if (skipping_ > 0)
            return true;
        // A key may arrive in pieces, so the name is judged only once it is joined.
        const std::string name = finishText(s);
        separate();
        detail::writeString(name, out_);
        out_.push_back(':');
        // Set after separate(), which would otherwise use up the flag and leave the value with a
        // comma behind the colon.
        afterKey_ = true;
        maskNext_ = isSecretName(name);
        return true;
    }
    bool on_string_part(string_view s, std::size_t, ErrorCode&) { return keepPart(s); }
    bool on_string(string_view s, std::size_t, ErrorCode&)
    {
        // The empty writer is never run here: scalar() either skips the value or writes the mask.
        if (skipping_ > 0 || maskNext_) {
            text_.clear();
            return scalar([] {});
        }
        const std::string text = finishText(s);
        return scalar([&] { detail::writeString(text, out_); });
    }

    bool on_number_part(string_view s, ErrorCode&)
    {
        number_.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, string_view, ErrorCode&)
    {
        // The parser has already converted the integer; parts left here would still be there when
        // a later real is read.
        number_.clear();
        return scalar([&] { detail::writeInteger(i, out_); });
    }
    bool on_uint64(std::uint64_t u, string_view, ErrorCode&)
    {
        number_.clear();
        return scalar([&] { detail::writeInteger(u, out_); });
    }
    bool on_double(double d, string_view s, ErrorCode&)
    {
        d = detail::exactReal(d, number_, {s.data(), s.size()});
        return scalar([&] { detail::writeReal(d, out_); });
    }
    bool on_bool(bool b, ErrorCode&)
    {
        return scalar([&] { out_.append(b ? "true" : "false"); });
    }
    bool on_null(ErrorCode&)
    {
        return scalar([&] { out_.append("null"); });
    }
    bool on_comment_part(string_view, ErrorCode&) { return true; }
    bool on_comment(string_view, ErrorCode&) { return true; }

private:
    // The comma before an element or member; none right after a key.
    void separate()
    {
        if (afterKey_) {
            afterKey_ = false;
            return;
        }
        // The stack is empty for the top-level value, which takes no comma. In [1,2] the 1 finds
        // true and clears it, so the 2 gets a comma.
        if (!first_.empty()) {
            if (!first_.back())
                out_.push_back(',');
            first_.back() = false;
        }
    }

    template <typename Write>
    bool scalar(Write write)
    {
        if (skipping_ > 0)
            return true;
        // Comes before the mask test because a masked value needs the same comma handling and must
        // use up `afterKey_` too.
        separate();
        if (maskNext_) {
            maskNext_ = false;
            out_.append(kMask);
        } else {
            write();
        }
        return true;
    }

    bool openContainer(char open)
    {
        if (skipping_ > 0) {
            // Counts levels so that the right bracket ends the skipping: for a secret {"a":[1]} it
            // goes 1, 2, 1, 0. Nothing is pushed on `first_` meanwhile, so closeContainer() must
            // not pop then.
            ++skipping_;
            return true;
        }
        separate();
        if (maskNext_) {
            // A secret's whole value is one mask; what it holds is passed over.
            maskNext_ = false;
            out_.append(kMask);
            skipping_ = 1;
            return true;
        }
        // The comma belongs to the outer container, so separate() has to run before the new level
        // is pushed.
        out_.push_back(open);
        first_.push_back(true);
        return true;
    }

    bool closeContainer(char close)
    {
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        out_.push_back(close);
        first_.pop_back();
        return true;
    }

    bool keepPart(string_view s)
    {
        // Pieces of a secret string are never gathered.
        if (skipping_ == 0 && !maskNext_)
            text_.append(s.data(), s.size());
        return true;
    }

    std::string finishText(string_view last) { return detail::finishText(text_, {last.data(), last.size()}); }

    std::string& out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    bool afterKey_ = false;
    bool maskNext_ = false;
    std::size_t skipping_ = 0;  // depth inside a masked container
    std::string text_;
    std::string number_;
};

bool isTrailingFiller(char c)
{
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

bool writeCompactMaskedText(std::string_view text, std::string& out)
{
    // `text` must not be a view of `out`, which is emptied before the reading starts.
    out.clear();
    // Trailing NULs and blanks are cut so that they do not count as unread data in the size check
    // below.
    while (!text.empty() && isTrailingFiller(text.back()))
        text.remove_suffix(1);
    try {
        bj::parse_options opt;
        opt.max_depth = kMaxDepth;
        opt.allow_invalid_utf8 = true;
        bj::basic_parser<MaskingEcho> parser(opt, out);
        ErrorCode ec;
        // The false says no more input follows, so an unfinished document is an error. The size
        // check refuses text after a complete document, such as "{} x".
        const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
        if (!ec && used == text.size())
            return true;
    } catch (...) {
        // Only allocation failures can get here.
    }
    // Tokens were written as they were read, so a failure can leave half a message here; the
    // caller gets empty text instead.
    out.clear();
    return false;
}

} // namespace json
