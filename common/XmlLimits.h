#pragma once
// Size limits for XML that comes from outside, checked before a tree reader
// sees the text.
//
// The tree readers recurse once per nesting level and keep every element in
// memory, so a small text of deeply nested or countless elements can exhaust
// the stack or the heap. measureXml walks the text once, without recursion
// and without building anything, and counts only what such a reader would
// count: markup inside comments, CDATA sections, processing instructions,
// declarations and quoted attribute values is not an element.
//
// The walk stops at the first NUL byte, as the readers do, and passes over
// text that is not well-formed: rejecting that is the reader's job.

#include <cstddef>
#include <stdexcept>
#include <string_view>

struct XmlLimits {
    std::size_t depth = 64;           // elements open inside one another
    std::size_t elements = 100000;    // elements in the whole text
};

inline constexpr XmlLimits kOutsideXmlLimits{};

struct XmlShape {
    std::size_t depth = 0;     // deepest nesting seen
    std::size_t elements = 0;  // start tags seen (self-closing ones included)
};

// The shape of `text`. The walk ends as soon as either count passes its
// limit in `stopPast`, so an oversized text costs no more than the limit.
XmlShape measureXml(std::string_view text, const XmlLimits& stopPast = kOutsideXmlLimits);

// True when neither count of `text` passes its limit.
bool withinXmlLimits(std::string_view text, const XmlLimits& limits = kOutsideXmlLimits);

// Raised by requireXmlLimits; its text names the limit that was passed.
class XmlLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws XmlLimitError when `text` passes a limit.
void requireXmlLimits(std::string_view text, const XmlLimits& limits = kOutsideXmlLimits);
