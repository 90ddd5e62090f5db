/*
 * Measures how deep an XML text nests and how many elements it has, in one forward scan that keeps
 * a position, the number of open elements and the running maxima. run() hops from one '<' to the
 * next, and markup() hands each to the routine that moves the position past that construct. The
 * three public functions share this scan. The two that judge a text compare the result with the
 * same limits that stopped the scan, so a count of one past a limit is enough to decide.
 */
#include "common/XmlLimits.h"

#include <string>

namespace {

bool startsName(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || u >= 0x80;
}

// One pass over the text; every construct that can hide a '<' or a '>' is
// skipped as a whole.
class XmlWalk {
public:
    // Keeps a view and a reference, so the text and the limits must outlive the walk. Without a
    // NUL, find gives npos and the whole text is kept.
    XmlWalk(std::string_view text, const XmlLimits& stopPast)
        : text_(text.substr(0, text.find('\0'))), limits_(stopPast)
    {
    }

    XmlShape run()
    {
        while (!passed() && (pos_ = text_.find('<', pos_)) != std::string_view::npos)
            markup();
        return shape_;
    }

private:
    // A count equal to its limit still passes: with a depth limit of 64 the walk goes on at 64 and
    // stops at 65.
    bool passed() const { return shape_.depth > limits_.depth || shape_.elements > limits_.elements; }

    bool at(std::string_view token) const { return text_.compare(pos_, token.size(), token) == 0; }

    // Moves past the next `terminator`, or to the end when there is none.
    void skipPast(std::string_view terminator)
    {
        const std::size_t end = text_.find(terminator, pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + terminator.size();
    }

    // Moves past the next `close` that is outside quotes.
    void skipQuoted(char close)
    {
        char quote = 0;
        for (; pos_ < text_.size(); ++pos_) {
            const char c = text_[pos_];
            if (quote != 0) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == close) {
                ++pos_;
                return;
            }
        }
    }

    // `pos_` is at a '<'.
    void markup()
    {
        // The longer tokens must be tried before "<!": as a declaration, "<!-- > <b> -->" would
        // end at its first '>' and <b> would be counted. Every branch moves `pos_` forward, so
        // run() ends.
        if (at("<!--"))
            skipPast("-->");
        else if (at("<![CDATA["))
            skipPast("]]>");
        else if (at("<?"))
            skipPast("?>");
        else if (at("<!"))
            declaration();
        else if (at("</"))
            endTag();
        else if (pos_ + 1 < text_.size() && startsName(text_[pos_ + 1]))
            startTag();
        else
            ++pos_;  // a stray '<': the reader refuses the text
    }

    // "<!DOCTYPE ...>" and the like; an internal subset in brackets may hold
    // '>' of its own, in quotes, comments and processing instructions.
    void declaration()
    {
        pos_ += 2;
        int brackets = 0;
        char quote = 0;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (quote != 0) {
                if (c == quote)
                    quote = 0;
            } else if (at("<!--")) {
                skipPast("-->");
                continue;
            } else if (at("<?")) {
                skipPast("?>");
                continue;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                // An unmatched ']' is ignored; a negative count would keep the closing '>' from
                // being recognised.
                if (brackets > 0)
                    --brackets;
            } else if (c == '>' && brackets == 0) {
                ++pos_;
                return;
            }
            ++pos_;
        }
    }

    void endTag()
    {
        skipPast(">");
        // `open_` is unsigned, so a closing tag with nothing open must leave it at 0.
        if (open_ > 0)
            --open_;
    }

    void startTag()
    {
        ++shape_.elements;
        // For "<a><b/></a>", a is at depth 1 and stays open, b is at depth 2 and does not, and the
        // end tag brings `open_` back to 0: depth 2, elements 2.
        const std::size_t depth = open_ + 1;
        if (depth > shape_.depth)
            shape_.depth = depth;
        skipQuoted('>');
        const bool selfClosing = pos_ >= 2 && text_[pos_ - 1] == '>' && text_[pos_ - 2] == '/';
        if (!selfClosing)
            open_ = depth;
    }

    std::string_view text_;
    const XmlLimits& limits_;
    std::size_t pos_ = 0;
    std::size_t open_ = 0;
    XmlShape shape_;
};

} // namespace

XmlShape measureXml(std::string_view text, const XmlLimits& stopPast)
{
    return XmlWalk(text, stopPast).run();
}

bool withinXmlLimits(std::string_view text, const XmlLimits& limits)
{
    const XmlShape shape = measureXml(text, limits);
    return shape.depth <= limits.depth && shape.elements <= limits.elements;
}

void requireXmlLimits(std::string_view text, const XmlLimits& limits)
{
    const XmlShape shape = measureXml(text, limits);
    // One tag can pass both limits at once; the depth is then the one reported.
    if (shape.depth > limits.depth)
        throw XmlLimitError("XML nested deeper than " + std::to_string(limits.depth) + " elements");
    if (shape.elements > limits.elements)
        throw XmlLimitError("XML of more than " + std::to_string(limits.elements) + " elements");
}
