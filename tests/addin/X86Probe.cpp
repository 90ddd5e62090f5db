// A 32-bit x86 host for the 32-bit add-in builds: it loads an add-in and a
// 32-bit fake driver, reports the component's names, then runs a script read
// from standard input, one command a line, fields separated by tabs:
//
//   reset                          clear the fake's record and script
//   result <export> <value>        the fake's result for an export
//   out <export> <argument> <text> what the fake hands out through an argument
//   call <method> <param>...       call a method; params: empty, text=<s>,
//                                  i4=<n>, bool=<0|1>, r8=<16 hex digits of the bits>
//   table <first> <last>           the method table answers for these indices
//   money <decimals> <r8 bits>     the probe's own build of double2int64
//   driver                         the calls the fake recorded
//
// and prints one line per observation for the 64-bit test to compare. No test
// framework: it is built like the add-ins (-m32, SSE2 arithmetic) and needs
// only the C and C++ runtimes.
//
// Usage: probe <add-in> <fake driver> <set: 1, 2 or 3>

#include "addin/common/Conversions.h"
#include "addin/common/NativeApi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace tv::addin;

namespace {

class Memory final : public IMemoryManager {
public:
    ~Memory() override
    {
        for (void* block : blocks_)
            std::free(block);
    }
    bool AllocMemory(void** where, unsigned long bytes) override
    {
        *where = std::malloc(bytes);
        if (*where != nullptr)
            blocks_.push_back(*where);
        return *where != nullptr;
    }
    void FreeMemory(void**) override {}

private:
    std::vector<void*> blocks_;
};

// UTF-16 to UTF-8 for the texts the probe prints.
std::string utf8(const HostChar* text)
{
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        char32_t c = *text;
        if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// UTF-8 to UTF-16 for the texts of the script.
std::u16string utf16(const std::string& text)
{
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? lead : lead & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += static_cast<std::size_t>(extra) + 1;
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

double realOfBits(const std::string& hex)
{
    const unsigned long long bits = std::stoull(hex, nullptr, 16);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::vector<std::string> fields(const std::string& line)
{
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t'))
        out.push_back(field);
    return out;
}

// One parameter of a "call" line; texts live in `texts` for the call.
tVariant parameter(const std::string& spec, std::vector<std::u16string>& texts)
{
    tVariant v{};
    const std::size_t eq = spec.find('=');
    const std::string kind = spec.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : spec.substr(eq + 1);
    if (kind == "text") {
        texts.push_back(utf16(value));
        v.vt = VTYPE_PWSTR;
        v.pwstrVal = texts.back().data();
        v.wstrLen = static_cast<std::uint32_t>(texts.back().size());
    } else if (kind == "i4") {
        v.vt = VTYPE_I4;
        v.lVal = std::stoi(value);
    } else if (kind == "bool") {
        v.vt = VTYPE_BOOL;
        v.bVal = value == "1";
    } else if (kind == "r8") {
        v.vt = VTYPE_R8;
        v.dblVal = realOfBits(value);
    }
    return v;
}

std::string describe(const tVariant& v)
{
    switch (v.vt) {
    case VTYPE_EMPTY: return "empty";
    case VTYPE_I4: return "i4 " + std::to_string(v.lVal);
    case VTYPE_UI4: return "ui4 " + std::to_string(v.ulVal);
    case VTYPE_R8: return "r8";
    case VTYPE_BOOL: return v.bVal ? "bool true" : "bool false";
    case VTYPE_PWSTR: return "text " + utf8(v.pwstrVal);
    default: return "tag " + std::to_string(v.vt);
    }
}

struct Fake {
    void (*reset)();
    void (*setResult)(const char*, long long);
    void (*setOut)(const char*, int, const char*);
    int (*count)();
    const char* (*name)(int);
    int (*argc)(int);
    const char* (*arg)(int, int);
};

template <class Fn>
Fn symbol(void* handle, const char* name)
{
    void* address = dlsym(handle, name);
    if (address == nullptr) {
        std::printf("missing %s\n", name);
        std::exit(2);
    }
    return reinterpret_cast<Fn>(address);
}


// "call <method> <param>...": the call's outcome, its result and every
// parameter after it.
void callMethod(IComponentBase& component, const std::vector<std::string>& f)
{
    std::vector<std::u16string> texts;
    texts.reserve(f.size()); // the parameters point into these texts
    std::vector<tVariant> params;
    for (std::size_t i = 2; i < f.size(); ++i)
        params.push_back(parameter(f[i], texts));
    const std::u16string method = utf16(f[1]);
    tVariant result{};
    const long index = component.FindMethod(method.c_str());
    const bool ok = component.CallAsFunc(index, &result, params.empty() ? nullptr : params.data(),
                                         static_cast<long>(params.size()));
    std::string out = f[1] + " " + (ok ? "ok" : "failed") + " -> " + describe(result);
    for (const tVariant& p : params)
        out += " | " + describe(p);
    std::printf("%s\n", out.c_str());
}

// "table <first> <last>": per index its count, whether it is a function,
// and both names, each with the index FindMethod gives for it.
void printTable(IComponentBase& component, long first, long last)
{
    for (long i = first; i <= last; ++i) {
        std::string names;
        for (long alias : {0L, 1L}) {
            const HostChar* name = component.GetMethodName(i, alias);
            names += " " + (name == nullptr ? std::string("-")
                                            : utf8(name) + "@" + std::to_string(component.FindMethod(name)));
        }
        std::printf("method %ld params %ld %s%s\n", i, component.GetNParams(i),
                    component.HasRetVal(i) ? "function" : "none", names.c_str());
    }
}

void printDriverCalls(const Fake& fake)
{
    for (int i = 0; i < fake.count(); ++i) {
        std::string entry = std::string("driver ") + fake.name(i) + "(";
        for (int j = 0; j < fake.argc(i); ++j)
            entry += std::string(j ? ", " : "") + fake.arg(i, j);
        std::printf("%s)\n", entry.c_str());
    }
}

// One line of the script.
void run(IComponentBase& component, const Fake& fake, const std::string& line)
{
    const std::vector<std::string> f = fields(line);
    const std::string command = f.empty() ? std::string() : f[0];
    if (command == "reset") {
        fake.reset();
    } else if (command == "result" && f.size() == 3) {
        fake.setResult(f[1].c_str(), std::stoll(f[2]));
    } else if (command == "out" && f.size() == 4) {
        fake.setOut(f[1].c_str(), std::stoi(f[2]), f[3].c_str());
    } else if (command == "call" && f.size() >= 2) {
        callMethod(component, f);
    } else if (command == "table" && f.size() == 3) {
        printTable(component, std::stol(f[1]), std::stol(f[2]));
    } else if (command == "money" && f.size() == 3) {
        const auto units = double2int64(realOfBits(f[2]), std::stoi(f[1]));
        std::printf("money %s\n", units ? std::to_string(*units).c_str() : "none");
    } else if (command == "driver") {
        printDriverCalls(fake);
    } else if (!command.empty()) {
        std::printf("unknown command %s\n", line.c_str());
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    void* addin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    void* driver = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (addin == nullptr || driver == nullptr) {
        std::printf("cannot load: %s\n", dlerror());
        return 2;
    }
    const bool set3 = std::strcmp(argv[3], "3") == 0;
    Fake fake{symbol<void (*)()>(driver, "fake_reset"),
              symbol<void (*)(const char*, long long)>(driver, "fake_set_result"),
              symbol<void (*)(const char*, int, const char*)>(driver, "fake_set_out"),
              symbol<int (*)()>(driver, "fake_call_count"),
              symbol<const char* (*)(int)>(driver, "fake_call_name"),
              symbol<int (*)(int)>(driver, "fake_call_argc"),
              symbol<const char* (*)(int, int)>(driver, "fake_call_arg")};

    const auto classNames = symbol<GetClassNamesFn>(addin, "GetClassNames");
    const auto getClassObject = symbol<GetClassObjectFn>(addin, "GetClassObject");
    const auto destroyObject = symbol<DestroyObjectFn>(addin, "DestroyObject");
    std::printf("classes %s\n", utf8(classNames()).c_str());
    if (set3)
        std::printf("capabilities %d\n", symbol<int (*)(int)>(addin, "SetPlatformCapabilities")(2));

    IComponentBase* component = nullptr;
    const long created = getClassObject(u"", &component);
    const bool address = created == reinterpret_cast<long>(component) && created != 0;
    std::printf("created %s\n", address ? "address" : std::to_string(created).c_str());
    Memory memory;
    component->setMemManager(&memory);
    static char connection[16];
    std::printf("init %d\n", component->Init(connection) ? 1 : 0);
    std::printf("methods %ld\n", component->GetNMethods());

    std::string line;
    while (std::getline(std::cin, line))
        run(*component, fake, line);

    component->Done();
    std::printf("destroyed %ld\n", destroyObject(&component));
    dlclose(driver);
    dlclose(addin);
    return 0;
}
