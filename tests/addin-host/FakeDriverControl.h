#pragma once
// The test's side of a fake driver library: it loads the same file as the
// component (so both see one instance), scripts it and reads its record.

#include <string>
#include <vector>

namespace tv::addin::host {

struct FakeCall {
    std::string name;
    std::vector<std::string> args;
};

class FakeDriver {
public:
    explicit FakeDriver(const std::string& path);
    ~FakeDriver();
    FakeDriver(const FakeDriver&) = delete;
    FakeDriver& operator=(const FakeDriver&) = delete;

    void reset();
    void setResult(const std::string& exportName, long long value);
    void setOut(const std::string& exportName, int argument, const std::string& value);
    std::vector<FakeCall> calls() const;

private:
    template <class Fn>
    Fn control(const char* name) const;

    void* handle_;
};

// Folder of the fake driver variants: "<set>-full" binds, "<set>-no-<export>"
// lacks that one export. Each holds the library at Bin/<file> below it.
std::string fakeInstallFolder(const std::string& variant);
// The library file of that variant.
std::string fakeLibraryPath(const std::string& variant, const std::string& file);

} // namespace tv::addin::host
