/*
 * Turns XML text into a property tree with one loop instead of recursion. While no element is
 * open, run() reads top-level markup into the root; otherwise it lets contents() read one piece of
 * the innermost open element. element() appends a child and puts it on the stack of open elements,
 * and contents() takes it off at a closing tag. The counters are raised before a node is appended,
 * so the node that would pass a limit is never added. Each failure leaves by exception, and the
 * partial tree is dropped with it.
 */
#include "common/XmlReader.h"

#include "common/Encoding.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <boost/property_tree/detail/xml_parser_error.hpp>

namespace {

using Tree = boost::property_tree::ptree;

// Reading past the end yields this value, so the scanning loops need no bounds test. It cannot be
// mistaken for content because the text is cut at its first NUL.
constexpr char kEnd = '\0';

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isNameChar(char c)
{
    return c != kEnd && !isBlank(c) && c != '/' && c != '>' && c != '?';
}

// Stricter than for elements: '=' has to end an attribute's name, while "<a=b>" is an element
// named "a=b".
bool isAttributeNameChar(char c)
{
    return isNameChar(c) && c != '!' && c != '<' && c != '=';
}

class XmlReader {
public:
    XmlReader(std::string_view text, const XmlLimits& limits)
        : text_(text.substr(0, text.find(kEnd))), limits_(limits)
    {
    }

    Tree run()
    {
        Tree root;
        // A UTF-8 byte order mark is accepted only here; later at the top level it would fail with
        // "expected <".
        if (text_.substr(0, 3) == "\xEF\xBB\xBF")
            pos_ = 3;
        for (;;) {
            if (open_.empty()) {
                while (isBlank(at(pos_)))
                    ++pos_;
                // Reached only with no element open, so an unclosed element never returns a tree:
                // contents() fails at the end of the text. Blank text gives an empty tree, and
                // "<a/><b/>" gives the root two children.
                if (pos_ >= text_.size())
                    return root;
                if (at(pos_) != '<')
                    fail("expected <");
                ++pos_;
                node(root);
            } else {
                contents(*open_.back());
            }
        }
    }

private:
    char at(std::size_t i) const { return i < text_.size() ? text_[i] : kEnd; }

    bool at(std::size_t i, std::string_view token) const
    {
        // compare throws for a start past the end; the clamp turns that into a plain mismatch.
        return text_.compare(std::min(i, text_.size()), token.size(), token) == 0;
    }

    // The tree reader's error: its message, and the line it stopped on.
    [[noreturn]] void fail(const char* message) const
    {
        const std::string_view read = text_.substr(0, pos_);
        const auto line = static_cast<unsigned long>(std::count(read.begin(), read.end(), '\n') + 1);
        throw boost::property_tree::xml_parser::xml_parser_error(message, std::string(), line);
    }

    // Moves past the next `terminator`.
    std::string_view upTo(std::string_view terminator)
    {
        const std::size_t end = text_.find(terminator, pos_);
        if (end == std::string_view::npos) {
            // Moved to the end first, so the error names the last line of the text and not the one
            // where the construct began.
            pos_ = text_.size();
            fail("unexpected end of data");
        }
        const std::string_view inside = text_.substr(pos_, end - pos_);
        pos_ = end + terminator.size();
        return inside;
    }

    // One piece of the open element's contents: text, a child or its end.
    void contents(Tree& element)
    {
        const char c = at(pos_);
        if (c == kEnd)
            fail("unexpected end of data");
        if (c != '<') {
            element.data() += decoded([](char t) { return t != '<'; });
            return;
        }
        if (at(pos_ + 1) != '/') {
            ++pos_;
            node(element);
            return;
        }
        // Whatever its name, a closing tag ends the innermost open element, so "<a><b></a></b>"
        // closes b first and then a.
        pos_ += 2;  // the name of a closing tag is not checked
        while (isNameChar(at(pos_)))
            ++pos_;
        while (isBlank(at(pos_)))
            ++pos_;
        if (at(pos_) != '>')
            fail("expected >");
        ++pos_;
        open_.pop_back();
    }

    // `pos_` is just past a '<' that does not start a closing tag.
    void node(Tree& parent)
    {
        if (at(pos_) == '?') {
            // Stepping over the '?' first keeps "<?>" from using the same '?' as part of its own
            // terminator.
            ++pos_;
            upTo("?>");  // declaration or processing instruction
        } else if (at(pos_) == '!') {
            declaration(parent);
        } else {
            element(parent);
        }
    }

    void declaration(Tree& parent)
    {
        if (at(pos_, "!--")) {
            pos_ += 3;
            // Comments count as nodes but not as elements.
            countNode();
            parent.push_back({"<xmlcomment>", Tree(std::string(upTo("-->")))});
        } else if (at(pos_, "![CDATA[")) {
            pos_ += 8;
            // Added as it stands, without decoding: "&lt;" inside CDATA stays four characters. No
            // node is made, so nothing is counted.
            parent.data() += upTo("]]>");
        } else if (at(pos_, "!DOCTYPE") && isBlank(at(pos_ + 8))) {
            pos_ += 9;
            doctype();
        } else {
            ++pos_;
            upTo(">");
        }
    }

    // Ends at the first '>' outside brackets; quotes are not special.
    void doctype()
    {
        while (at(pos_) != '>') {
            if (at(pos_) == kEnd)
                fail("unexpected end of data");
            // Steps past the byte in any case, so the inner loop starts just after the '[' with
            // one bracket open. In "<!DOCTYPE a [<!ELEMENT a ANY>]>" the first '>' is passed over
            // inside the brackets and the second ends the declaration.
            if (at(pos_++) != '[')
                continue;
            for (int depth = 1; depth > 0; ++pos_) {
                const char c = at(pos_);
                if (c == '[')
                    ++depth;
                else if (c == ']')
                    --depth;
                else if (c == kEnd)
                    fail("unexpected end of data");
            }
        }
        ++pos_;
    }

    void element(Tree& parent)
    {
        const std::size_t start = pos_;
        while (isNameChar(at(pos_)))
            ++pos_;
        if (pos_ == start)
            fail("expected element name");
        count();
        Tree& made = parent.push_back({std::string(text_.substr(start, pos_ - start)), Tree()})->second;
        while (isBlank(at(pos_)))
            ++pos_;
        attributes(made);
        if (at(pos_) == '>') {
            ++pos_;
            // The pointer stays valid while it is on the stack: only the innermost open element
            // gets children, so the parent's list does not change until this one is closed. A
            // self-closing element is not pushed, having no contents to read.
            open_.push_back(&made);
        } else if (at(pos_) == '/' && at(pos_ + 1) == '>') {
            pos_ += 2;
        } else {
            if (at(pos_) == '/')
                ++pos_;
            fail("expected >");
        }
    }

    // Every element counts, a self-closing one at its own level too.
    void count()
    {
        countNode();
        if (++elements_ > limits_.elements)
            throw XmlLimitError("XML of more than " + std::to_string(limits_.elements) + " elements");
        // The new element is not on the stack yet, hence the + 1: with 64 open and a limit of 64,
        // even "<b/>" is level 65 and throws.
        if (open_.size() + 1 > limits_.depth)
            throw XmlLimitError("XML nested deeper than " + std::to_string(limits_.depth) + " elements");
    }

    void countNode()
    {
        if (++nodes_ > limits_.nodes)
            throw XmlLimitError("XML of more than " + std::to_string(limits_.nodes) + " nodes");
    }

    void attributes(Tree& element)
    {
        Tree* list = nullptr;
        while (isAttributeNameChar(at(pos_))) {
            const std::size_t start = pos_;
            while (isAttributeNameChar(at(pos_)))
                ++pos_;
            std::string name(text_.substr(start, pos_ - start));
            while (isBlank(at(pos_)))
                ++pos_;
            if (at(pos_) != '=')
                fail("expected =");
            ++pos_;
            while (isBlank(at(pos_)))
                ++pos_;
            const char quote = at(pos_);
            if (quote != '\'' && quote != '"')
                fail("expected ' or \"");
            ++pos_;
            // Only the opening quote ends the value, so the other quote, '<' and '>' may stand in
            // it.
            std::string value = decoded([quote](char c) { return c != quote; });
            if (at(pos_) != quote)
                fail("expected ' or \"");
            ++pos_;
            while (isBlank(at(pos_)))
                ++pos_;
            // Made at the first attribute, before any contents are read, which is why it is the
            // first child. "<a b='1' c='2'/>" costs four nodes: a, the list, b and c.
            if (list == nullptr) {
                countNode();
                list = &element.push_back({"<xmlattr>", Tree()})->second;
            }
            countNode();
            // Repeated names are not merged; each stays as its own child.
            list->push_back({std::move(name), Tree(std::move(value))});
        }
    }

    // The text up to the first byte `goesOn` refuses (or the end), entities
    // decoded.
    template <class GoesOn>
    std::string decoded(GoesOn goesOn)
    {
        std::string out;
        // The test sees source bytes, not decoded ones, so "&lt;" in text does not end it.
        // entity() moves forward whenever it returns, so the loop ends.
        while (pos_ < text_.size() && goesOn(text_[pos_])) {
            const std::size_t plain = pos_;
            while (pos_ < text_.size() && goesOn(text_[pos_]) && text_[pos_] != '&')
                ++pos_;
            out.append(text_.substr(plain, pos_ - plain));
            if (at(pos_) == '&')
                entity(out);
        }
        return out;
    }

    // `pos_` is at a '&'; one that starts no entity stays as it is.
    void entity(std::string& out)
    {
        static constexpr std::pair<std::string_view, char> kNamed[] = {
            {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}, {"&gt;", '>'}, {"&lt;", '<'}};
        for (const auto& [name, c] : kNamed) {
            if (at(pos_, name)) {
                out += c;
                pos_ += name.size();
                return;
            }
        }
        if (at(pos_ + 1) != '#') {
            out += '&';
            ++pos_;
            return;
        }
        // "&#x41;" gives 4 * 16 + 1 = 65 and "&#65;" gives 6 * 10 + 5 = 65, both 'A'.
        const bool hex = at(pos_ + 2) == 'x';
        pos_ += hex ? 3 : 2;
        // The code wraps as the tree reader's does; only its end value is
        // checked. Decimal references take the hexadecimal letters too, as
        // the tree reader's do.
        std::uint64_t code = 0;
        for (int digit; (digit = hexDigitValue(at(pos_))) >= 0; ++pos_)
            code = code * (hex ? 16u : 10u) + static_cast<unsigned>(digit);
        appendUtf8(out, code);
        if (at(pos_) != ';')
            fail("expected ;");
        ++pos_;
    }

    // Picks the shortest UTF-8 form for the code: 0x20AC falls in the three-byte range and becomes
    // E2 82 AC. Anything above 0x10FFFF is refused.
    void appendUtf8(std::string& out, std::uint64_t code) const
    {
        const auto byte = [](std::uint64_t b) { return static_cast<char>(static_cast<unsigned char>(b)); };
        if (code < 0x80) {
            out += byte(code);
        } else if (code < 0x800) {
            out += byte(0xC0 | (code >> 6));
            out += byte(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += byte(0xE0 | (code >> 12));
            out += byte(0x80 | ((code >> 6) & 0x3F));
            out += byte(0x80 | (code & 0x3F));
        } else if (code < 0x110000) {
            out += byte(0xF0 | (code >> 18));
            out += byte(0x80 | ((code >> 12) & 0x3F));
            out += byte(0x80 | ((code >> 6) & 0x3F));
            out += byte(0x80 | (code & 0x3F));
        } else {
            fail("invalid numeric character entity");
        }
    }

    std::string_view text_;
    const XmlLimits& limits_;
    std::size_t pos_ = 0;
    std::size_t elements_ = 0;
    std::size_t nodes_ = 0;
    std::vector<Tree*> open_;  // elements whose contents are being read
};

} // namespace

boost::property_tree::ptree readXmlTree(std::string_view text, const XmlLimits& limits)
{
    // The tree holds its own copies of names and values, so it may outlive `text`.
    return XmlReader(text, limits).run();
}
