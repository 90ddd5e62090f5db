// The host's binary layout: the static_asserts of our Native API header must
// hold for 32-bit x86 as well, and every entry point of the skeleton keeps
// exceptions of any type away from the host.

#include "addin/common/NativeApi.h"
#include "addin/common/Skeleton.h"
#include "tests/addin/AddInTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

namespace tv::addin {
namespace {

std::string compileHeader(const std::string& flags, const std::string& extra)
{
    const std::string command = std::string("printf '%s\\n' '#include \"addin/common/NativeApi.h\"' '") + extra +
                                "' | " TV_CXX_COMPILER " -std=c++20 -fsyntax-only " + flags +
                                " -I" TV_SOURCE_ROOT " -x c++ - 2>&1";
    const test::CommandOutput output = test::runCommand(command);
    return output.status == 0 ? "" : (output.text.empty() ? "failed" : output.text);
}

TEST(AddInLayout, HeaderHoldsOn64BitLinux)
{
    static_assert(sizeof(tVariant) == 64);
    EXPECT_EQ(compileHeader("-m64", "static_assert(sizeof(tv::addin::tVariant) == 64);"), "");
}

TEST(AddInLayout, HeaderHoldsOn32BitX86)
{
    EXPECT_EQ(compileHeader("-m32", "static_assert(sizeof(tv::addin::tVariant) == 52);"), "");
    // The asserts bite: a wrong assumption does not compile.
    EXPECT_NE(compileHeader("-m32", "static_assert(sizeof(tv::addin::tVariant) == 64);"), "");
}

// A component whose loader and methods throw something that is not a
// standard exception.
class ThrowingComponent final : public ComponentSkeleton {
public:
    ThrowingComponent() : ComponentSkeleton(constants_) {}

protected:
    void initLibrary() override { throw 42; }
    void unloadLibrary() override { throw "unload"; }
    bool runMethod(long, tVariant* result, tVariant*, long) override
    {
        result->vt = VTYPE_BOOL;
        throw 7;
    }

private:
    static constexpr std::array<MethodInfo, 1> kMethods{{{u"Fail", u"Сбой", 0, true}}};
    static inline const AddInConstants constants_{u"Throwing", u"THROWING", 100, kMethods};
};

TEST(AddInLayout, NoExceptionOfAnyTypeReachesTheHost)
{
    ThrowingComponent component;
    host::RecordingMemoryManager memory;
    component.setMemManager(&memory);
    EXPECT_FALSE(component.Init(host::hostConnection()));
    tVariant result = host::emptyVariant();
    EXPECT_FALSE(component.CallAsFunc(0, &result, nullptr, 0));
    // What the method wrote before it failed stays.
    EXPECT_EQ(result.vt, VTYPE_BOOL);
    EXPECT_FALSE(component.CallAsFunc(0, nullptr, nullptr, 0));
    component.Done();
}

} // namespace
} // namespace tv::addin
