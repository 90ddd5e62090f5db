// The driver description of method set 4.4: the one built in for a missing
// driver, and the version rewrite of the driver's own.

#include "addin/methodset44/CAddInKKT_v44.h"

#include <boost/algorithm/string/split.hpp>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <sstream>
#include <vector>

namespace tv::addin::set44 {
namespace {

// rewriteDescriptionVersion leaves out the third part, so this is reported as 4.6.3.
// builtInDescription spells out that same 4.6.3, and the two must change together.
constexpr const char* kComponentVersion = "4.6.0.3";
constexpr const char* kVersionPath = "DriverDescription.<xmlattr>.IntegrationComponentVersion";

std::u16string builtInDescription()
{
    return descriptionXml(u"Травон:ККТ с передачей данных в ОФД (54-ФЗ) 4.х", u"", u"4.6.3",
                          u"https://www.travon.ru/support/tilvard");
}

} // namespace

const std::u16string kBuiltInDescription = builtInDescription();

std::string rewriteDescriptionVersion(const std::string& description)
{
    namespace pt = boost::property_tree;
    try {
        std::istringstream in(description);
        pt::ptree tree;
        pt::read_xml(in, tree);
        std::vector<std::string> parts;
        const std::string version = kComponentVersion;
        boost::algorithm::split(parts, version, [](char c) { return c == '.'; });
        // The attribute is replaced, or created along with its element if the driver's text lacks
        // it. With any other number of parts the version is left as the driver gave it.
        if (parts.size() == 4)
            tree.put(pt::ptree::path_type(kVersionPath, '.'), parts[0] + "." + parts[1] + "." + parts[3]);
        std::ostringstream out;
        pt::write_xml(out, tree, pt::xml_writer_make_settings<std::string>(' ', 0, "utf-8"));
        return out.str();
    } catch (...) {
        // Text that read_xml cannot parse ends up here, as does any other failure, so the host
        // still gets the driver's own description.
        return description;
    }
}

} // namespace tv::addin::set44
