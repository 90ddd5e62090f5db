#pragma once
// What the bounded XML reader's limits count, measured on a finished tree:
// the tests hold the reader's refusals against the tree the recursive reader
// made of the same text. Header-only.

#include <algorithm>
#include <cstddef>

#include <boost/property_tree/ptree.hpp>

namespace tvtest {

struct XmlTreeShape {
    std::size_t depth = 0;
    std::size_t elements = 0;
    std::size_t nodes = 0;  // every child, attributes included
};

namespace detail {

// Nodes of a tree are all its children; its elements are every child but
// attribute lists and comments. Only for trees the recursive reader made,
// which are shallow enough for it.
inline void measureXmlTree(const boost::property_tree::ptree& tree, std::size_t level, XmlTreeShape& shape)
{
    for (const auto& [key, child] : tree) {
        ++shape.nodes;
        if (key == "<xmlcomment>")
            continue;
        if (key == "<xmlattr>") {
            shape.nodes += child.size();
            continue;
        }
        ++shape.elements;
        shape.depth = std::max(shape.depth, level + 1);
        measureXmlTree(child, level + 1, shape);
    }
}

} // namespace detail

inline XmlTreeShape xmlTreeShape(const boost::property_tree::ptree& tree)
{
    XmlTreeShape shape;
    detail::measureXmlTree(tree, 0, shape);
    return shape;
}

} // namespace tvtest
