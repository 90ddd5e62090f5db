#pragma once
// The reader of XML that comes from outside (1C packages, text documents of
// the client library), with its size bounds built in.
//
// It builds the property tree that boost::property_tree::read_xml builds
// with its default flags, from the same grammar (rapidxml's, which is looser
// than the XML standard: any byte but blanks, '/', '>', '?' and NUL may be in
// a name, closing tags are not matched against their element, and "<!...>"
// other than comments, CDATA and DOCTYPE ends at the first '>'):
// - an element is a child keyed by its name; its attributes, when it has
//   any, are the children of its first child "<xmlattr>", in their order;
// - text and CDATA of an element are joined, white space kept, into its
//   data; entities (&lt; &gt; &amp; &quot; &apos; &#N; &#xN;) are decoded,
//   any other '&' stays as it is;
// - comments are "<xmlcomment>" children; declarations, processing
//   instructions and DOCTYPE leave nothing;
// - the text ends at its first NUL byte.
//
// Unlike that reader it keeps its own stack of open elements instead of
// recursing once per level, and it counts the elements and nodes it builds: a
// text nested deeper or holding more elements or nodes than its bounds stops
// the reading
// with XmlLimitError, so that neither the stack nor the heap depends on
// what a client sends. Text that is not well-formed throws the reader's
// own boost::property_tree::xml_parser::xml_parser_error, with its message.

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include <boost/property_tree/ptree.hpp>

struct XmlLimits {
    std::size_t depth = 64;           // elements open inside one another
    std::size_t elements = 100000;    // elements in the whole text
    // Every node the tree gets: elements, attributes (and the "<xmlattr>"
    // that holds them) and comments. Comments and attributes are a few bytes
    // of text each but a whole tree node, so a message of nothing else would
    // otherwise build a tree some thirty times its size.
    std::size_t nodes = 400000;
};

inline constexpr XmlLimits kOutsideXmlLimits{};

// Raised when a text passes a bound; its message names the bound.
class XmlLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The tree of `text`. Throws XmlLimitError or xml_parser_error.
boost::property_tree::ptree readXmlTree(std::string_view text, const XmlLimits& limits = kOutsideXmlLimits);
