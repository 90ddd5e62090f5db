/*
 * Drives a loaded fake library through its fake_ control functions, looking each one up by name on
 * every use. Scripted results and texts go in before the component calls an export, and the record
 * of those calls is copied out afterwards.
 */
#include "tests/addin-host/FakeDriverControl.h"

#include <dlfcn.h>
#include <stdexcept>

namespace tv::addin::host {

FakeDriver::FakeDriver(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
{
    if (handle_ == nullptr)
        throw std::runtime_error("cannot load the fake driver " + path);
    // Loading a file that is already loaded gives the same instance, so calls and scripts left in
    // it are cleared here.
    reset();
}

FakeDriver::~FakeDriver()
{
    dlclose(handle_);
}

template <class Fn>
Fn FakeDriver::control(const char* name) const
{
    // The lookup checks only the name, so Fn must match the exported signature exactly.
    auto fn = reinterpret_cast<Fn>(dlsym(handle_, name));
    if (fn == nullptr)
        throw std::runtime_error(std::string("fake driver lacks ") + name);
    return fn;
}

void FakeDriver::reset()
{
    control<void (*)()>("fake_reset")();
}

void FakeDriver::setResult(const std::string& exportName, long long value)
{
    control<void (*)(const char*, long long)>("fake_set_result")(exportName.c_str(), value);
}

void FakeDriver::setOut(const std::string& exportName, int argument, const std::string& value)
{
    // For a number out-argument the value must be decimal text, since the fake parses it with
    // stoll.
    control<void (*)(const char*, int, const char*)>("fake_set_out")(exportName.c_str(), argument, value.c_str());
}

std::vector<FakeCall> FakeDriver::calls() const
{
    const int count = control<int (*)()>("fake_call_count")();
    const auto name = control<const char* (*)(int)>("fake_call_name");
    const auto argc = control<int (*)(int)>("fake_call_argc");
    const auto arg = control<const char* (*)(int, int)>("fake_call_arg");
    std::vector<FakeCall> result;
    for (int i = 0; i < count; ++i) {
        // The fake returns pointers into its own record; copying the texts keeps the result valid
        // after a reset.
        FakeCall call{name(i), {}};
        for (int j = 0; j < argc(i); ++j)
            call.args.emplace_back(arg(i, j));
        result.push_back(std::move(call));
    }
    return result;
}

std::string fakeInstallFolder(const std::string& variant)
{
    return std::string(TV_ADDIN_FAKES_DIR) + "/" + variant;
}

std::string fakeLibraryPath(const std::string& variant, const std::string& file)
{
    return fakeInstallFolder(variant) + "/Bin/" + file;
}

} // namespace tv::addin::host
