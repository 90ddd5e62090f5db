// A 32-bit x86 host for the 32-bit builds of method sets 2 and 3: it loads an
// add-in and a 32-bit fake driver, drives a few methods whose arguments
// depend on the i386 calling convention (one-byte booleans, 64-bit amounts,
// 32-bit numbers and their addresses, texts in and out), and prints one line
// per observation for the 64-bit test to compare. No test framework: it is
// built with -m32 and needs only the C and C++ runtimes.
//
// Usage: probe <add-in> <fake driver> <set: 2 or 3>

#include "addin/common/NativeApi.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

using namespace tv::addin;

namespace {

// The memory manager handed to the component. Blocks stay listed in blocks_ until this object
// dies, so a text written by a method can still be printed after the call.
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
    // Does nothing because the destructor frees every listed block; freeing here without removing
    // the entry would free the block twice.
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
        // text[1] can be read because *text is not the terminator, so at worst it is the
        // terminator. A surrogate without its partner fails this test and is written as three
        // bytes below.
        if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra step then skips the
            // second unit.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[1] - 0xDC00);
            ++text;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // U+041A becomes D0 9A: 0x41A >> 6 is 0x10, and the low six bits are 0x1A.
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

// The variant borrows the buffer of keep, so the string must outlive the call and must not be
// resized meanwhile. wstrLen counts UTF-16 units without the terminator: 5 for ККТ-1.
tVariant text(std::u16string& keep)
{
    tVariant v{};
    v.vt = VTYPE_PWSTR;
    v.pwstrVal = keep.data();
    v.wstrLen = static_cast<std::uint32_t>(keep.size());
    return v;
}

tVariant number(std::int32_t value)
{
    tVariant v{};
    v.vt = VTYPE_I4;
    v.lVal = value;
    return v;
}

tVariant real(double value)
{
    tVariant v{};
    v.vt = VTYPE_R8;
    v.dblVal = value;
    return v;
}

tVariant flag(bool value)
{
    tVariant v{};
    v.vt = VTYPE_BOOL;
    v.bVal = value;
    return v;
}

// An R8 prints its tag without the value, and a tag not listed here prints as its number, so an
// unexpected type still shows in the output.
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

// Entry points of the fake driver through which the probe prepares answers and reads back recorded
// calls. main fills the struct by position, so the field order must match the order of the lookups
// there.
struct Fake {
    void (*reset)();
    void (*setResult)(const char*, long long);
    void (*setOut)(const char*, int, const char*);
    int (*count)();
    const char* (*name)(int);
    int (*argc)(int);
    const char* (*arg)(int, int);
};

// dlsym gives a bare address, so Fn must match the real signature; nothing checks the cast. A
// missing name ends the process with status 2, which is why callers use the result without a test.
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
    // On i386 a long is as wide as a pointer, so the return value can hold the whole address of
    // the new object and be compared with it.
    std::printf("created %s\n", created == reinterpret_cast<long>(component) && created != 0 ? "address" : "other");
    Memory memory;
    component->setMemManager(&memory);
    static char connection[16];
    std::printf("init %d\n", component->Init(connection) ? 1 : 0);
    std::printf("methods %ld\n", component->GetNMethods());

    fake.reset();
    fake.setResult("native3_GetLastError", 3004);
    fake.setOut("native3_GetLastError", 0, "Ошибка");
    fake.setOut("native3_Open", 0, "ККТ-1");
    fake.setOut("native3_GetLineLength", 1, "48");
    fake.setResult("native3_ProcessCheck", 0);
    // 4000000000 fits an unsigned 32-bit number but not a signed one: read as signed it would
    // print as -294967296.
    fake.setOut("native3_GetProcessingKMResult", 2, "4000000000");
    fake.setOut("native3_GetProcessingKMResult", 1, "<Итог/>");

    // Finds the method by name, calls it and prints the outcome. Parameters are passed in place,
    // so the same vector holds the outputs afterwards, and printing all of it also shows whether
    // an input was changed. The result starts empty, so a call that writes none prints "empty".
    auto call = [&](const char16_t* method, std::vector<tVariant>& params) {
        tVariant result{};
        const long index = component->FindMethod(method);
        const bool ok = component->CallAsFunc(index, &result, params.empty() ? nullptr : params.data(),
                                              static_cast<long>(params.size()));
        std::string line = utf8(method) + " " + (ok ? "ok" : "failed") + " -> " + describe(result);
        for (const tVariant& p : params)
            line += " | " + describe(p);
        std::printf("%s\n", line.c_str());
    };

    std::u16string id = u"ККТ-1";
    std::u16string input = u"<Вход/>";
    std::u16string package = u"<Чек/>";
    std::u16string fiscal = u"<ФН/>";
    std::vector<tVariant> none;
    call(u"GetInterfaceRevision", none);
    std::vector<tVariant> error{tVariant{}};
    call(u"GetLastError", error);
    std::vector<tVariant> open{tVariant{}};
    call(u"Open", open);
    // Multiplied by 100 this is 3000000000, above the signed 32-bit limit of 2147483647, so the
    // amount needs 64 bits.
    std::vector<tVariant> cash{text(id), text(input), number(30000000)};
    call(u"CashInOutcome", cash);
    std::vector<tVariant> cashReal{text(id), text(input), real(-12.345)};
    call(u"CashInOutcome", cashReal);
    std::vector<tVariant> check{text(id), flag(true), text(package), tVariant{}};
    call(u"ProcessCheck", check);
    std::vector<tVariant> operation{text(id), number(-2), text(fiscal)};
    call(u"OperationFN", operation);
    std::vector<tVariant> line{text(id), tVariant{}};
    call(u"GetLineLength", line);
    if (set3) {
        std::vector<tVariant> km{text(id), tVariant{}, tVariant{}};
        call(u"GetProcessingKMResult", km);
        std::u16string guid = u"guid-1";
        std::vector<tVariant> confirm{text(id), text(guid), number(-1)};
        call(u"ConfirmKM", confirm);
    }

    // The record is read after all calls, so these lines follow the per-method lines and give the
    // driver's view of the same arguments.
    for (int i = 0; i < fake.count(); ++i) {
        std::string entry = std::string("driver ") + fake.name(i) + "(";
        for (int j = 0; j < fake.argc(i); ++j)
            entry += std::string(j ? ", " : "") + fake.arg(i, j);
        std::printf("%s)\n", entry.c_str());
    }

    // The component's code lives in the add-in, so it must be finished and destroyed before
    // dlclose unloads that library. The memory manager is a local of main and is destroyed last,
    // after its user is gone.
    component->Done();
    std::printf("destroyed %ld\n", destroyObject(&component));
    dlclose(driver);
    dlclose(addin);
    return 0;
}
