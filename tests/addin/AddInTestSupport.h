#pragma once
// What the add-in tests share: where the built add-ins and fake drivers
// are, the export names of each fake table, and pointing the add-ins'
// registry lookup at a folder.

#include "tests/addin-host/AddInHost.h"
#include "tests/addin-host/FakeDriverControl.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace tv::addin::test {

inline const std::vector<std::string>& set1ExportNames()
{
    static const std::vector<std::string> names = {
#define FAKE_EXPORT(result, name, params, args) #name,
#include "tests/addin-host/FakeNative2.def"
#undef FAKE_EXPORT
    };
    return names;
}

inline const std::vector<std::string>& set44ExportNames()
{
    static const std::vector<std::string> names = {
#define FAKE_EXPORT(result, name, params, args) #name,
#include "tests/addin-host/FakeNative44.def"
#undef FAKE_EXPORT
    };
    return names;
}

inline constexpr const char* kSet1Library = "libtilvard64.so";
inline constexpr const char* kSet44Library = "libtilvard64_v3.so";

// The installation folder as the add-ins read it from the registry.
inline void installAt(const std::string& folder)
{
    setenv("TILVARD_INSTALL_LOCATION", folder.c_str(), 1);
}

inline void uninstall()
{
    unsetenv("TILVARD_INSTALL_LOCATION");
}

// The fake's record as "name(arg, arg, ...)" lines, easy to compare.
inline std::vector<std::string> callLines(const host::FakeDriver& fake)
{
    std::vector<std::string> lines;
    for (const auto& call : fake.calls()) {
        std::string line = call.name + "(";
        for (std::size_t i = 0; i < call.args.size(); ++i)
            line += (i ? ", " : "") + call.args[i];
        lines.push_back(line + ")");
    }
    return lines;
}

} // namespace tv::addin::test
