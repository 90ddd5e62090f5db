// The component skeleton of both add-ins, driven through our host the way
// 1C drives it, and the binary layout and exports the host relies on.

#include "tests/addin/AddInTestSupport.h"

#include <gtest/gtest.h>

#include <set>

namespace tv::addin {
namespace {

using host::AddInModule;
using host::HostedComponent;

// What differs between the two add-ins. methods is both the expected method count and the first
// invalid index, and the tests use it in both roles.
struct SetCase {
    const char* name;
    const char* path;
    std::u16string classNames;
    std::u16string extension;
    long methods;
};

// Each row runs the whole parameterized suite once. The name becomes part of the test name, so it
// must be unique and hold only letters, digits and underscores.
const SetCase kSets[] = {
    {"set1", TV_ADDIN_SET1, u"CAddIntvelm211k", u"TRAVON_KKT", 23},
    {"set44", TV_ADDIN_SET44, u"CAddIntvelm_v44", u"TRAVON_KKT_V4", 33},
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside SetCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const SetCase& c, std::ostream* os)
{
    *os << c.name;
}

// SetUp runs after module_ is built but before the test body. The bodies create their components
// themselves, so each one starts with no driver installed.
class AddInSkeletonTest : public ::testing::TestWithParam<SetCase> {
protected:
    void SetUp() override { test::uninstall(); }
    AddInModule module_{GetParam().path};
};

TEST_P(AddInSkeletonTest, ClassNamesAreOneLastingText)
{
    const HostChar* first = module_.classNames();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(std::u16string(first), GetParam().classNames);
    // Compares addresses, not texts: the second call must return the very same buffer, so a host
    // may keep the pointer.
    EXPECT_EQ(module_.classNames(), first);
}

// Creation returns 1 here and fills the pointer. A pointer that is already set gives 0 and is left
// alone, so no second object replaces the first. Destroying returns 0 and clears the pointer,
// which is why a second attempt finds null and returns -1.
TEST_P(AddInSkeletonTest, GetClassObjectAndDestroyObject)
{
    IComponentBase* component = nullptr;
    EXPECT_EQ(module_.getClassObject(&component), 1);
    ASSERT_NE(component, nullptr);
    IComponentBase* const created = component;
    EXPECT_EQ(module_.getClassObject(&component), 0);
    EXPECT_EQ(component, created);
    EXPECT_EQ(module_.destroyObject(&component), 0);
    EXPECT_EQ(component, nullptr);
    EXPECT_EQ(module_.destroyObject(&component), -1);
}

// A refused Init does not spoil the component: the next one, with a connection, succeeds.
TEST_P(AddInSkeletonTest, InitDependsOnTheConnectionOnly)
{
    HostedComponent component(module_, false);
    EXPECT_FALSE(component->Init(nullptr));
    EXPECT_TRUE(component->Init(host::hostConnection()));
    EXPECT_FALSE(component->setMemManager(nullptr));
    EXPECT_EQ(component->GetInfo(), 100);
    component->Done();
    // Done may be called twice in a row.
    component->Done();
}

TEST_P(AddInSkeletonTest, NoProperties)
{
    HostedComponent component(module_);
    tVariant value = host::emptyVariant();
    EXPECT_EQ(component->GetNProps(), 0);
    EXPECT_EQ(component->FindProp(u"Version"), -1);
    EXPECT_EQ(component->GetPropName(0, 0), nullptr);
    EXPECT_FALSE(component->GetPropVal(0, &value));
    EXPECT_FALSE(component->SetPropVal(0, &value));
    EXPECT_FALSE(component->IsPropReadable(0));
    EXPECT_FALSE(component->IsPropWritable(0));
    EXPECT_EQ(value.vt, VTYPE_EMPTY);
}

TEST_P(AddInSkeletonTest, RegisterExtensionAs)
{
    HostedComponent component(module_);
    HostChar* name = nullptr;
    ASSERT_TRUE(component->RegisterExtensionAs(&name));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::u16string(name), GetParam().extension);
    // The component asks the host for bytes, terminator included: TRAVON_KKT has 10 units and
    // needs (10 + 1) * 2 = 22, TRAVON_KKT_V4 has 13 and needs 28.
    EXPECT_EQ(component.memory().requests().back(), (GetParam().extension.size() + 1) * 2);
}

// A failed allocation is reported as a failure, never as success with the
// host's pointer left unset.
TEST_P(AddInSkeletonTest, RegisterExtensionAsFailsWhenTheHostCannotAllocate)
{
    HostedComponent component(module_);
    component.memory().failAllocations(true);
    HostChar* name = nullptr;
    EXPECT_FALSE(component->RegisterExtensionAs(&name));
    EXPECT_EQ(name, nullptr);
}

// The component is taken straight from the module and gets no memory manager, so every text it
// would hand back has nowhere to go: registration fails and the method name is null. Nothing owns
// it here, hence the explicit destroyObject.
TEST_P(AddInSkeletonTest, RegisterExtensionAsNeedsAMemoryManager)
{
    IComponentBase* component = nullptr;
    ASSERT_EQ(module_.getClassObject(&component), 1);
    HostChar* name = nullptr;
    EXPECT_FALSE(component->RegisterExtensionAs(&name));
    EXPECT_EQ(component->GetMethodName(0, 0), nullptr);
    module_.destroyObject(&component);
}

// Alias 0 and alias 1 are two names of one method, and both must lead back to its index. Behind
// the loop come the edges: the count itself and -1 as indexes, 2 and -1 as aliases.
TEST_P(AddInSkeletonTest, EveryMethodNameFindsItsIndex)
{
    HostedComponent component(module_);
    ASSERT_EQ(component->GetNMethods(), GetParam().methods);
    for (long i = 0; i < GetParam().methods; ++i) {
        for (long alias : {0L, 1L}) {
            const HostChar* name = component->GetMethodName(i, alias);
            ASSERT_NE(name, nullptr) << i;
            const std::u16string text(name);
            // Must be read right after GetMethodName, because back() is the latest request only.
            EXPECT_EQ(component.memory().requests().back(), (text.size() + 1) * 2);
            EXPECT_EQ(component->FindMethod(name), i) << host::utf8Of(text);
        }
    }
    EXPECT_EQ(component->GetMethodName(GetParam().methods, 0), nullptr);
    EXPECT_EQ(component->GetMethodName(-1, 0), nullptr);
    EXPECT_EQ(component->GetMethodName(0, 2), nullptr);
    EXPECT_EQ(component->GetMethodName(0, -1), nullptr);
    EXPECT_EQ(component->FindMethod(nullptr), -1);
    EXPECT_EQ(component->FindMethod(u""), -1);
    // A bad index gives 0 parameters, the same answer as a method that takes none, so the count
    // does not tell whether an index is valid.
    EXPECT_EQ(component->GetNParams(GetParam().methods), 0);
    EXPECT_EQ(component->GetNParams(-1), 0);
    EXPECT_FALSE(component->HasRetVal(GetParam().methods));
    EXPECT_FALSE(component->HasRetVal(-1));
}

TEST_P(AddInSkeletonTest, GetMethodNameWithFailingAllocationIsNull)
{
    HostedComponent component(module_);
    component.memory().failAllocations(true);
    EXPECT_EQ(component->GetMethodName(0, 0), nullptr);
}

TEST_P(AddInSkeletonTest, NoProceduresAndNoDefaults)
{
    HostedComponent component(module_);
    host::Params params(7);
    // Runs from -1 to the count inclusive, so both indexes just outside the range are tried along
    // with every real method.
    for (long i = -1; i <= GetParam().methods; ++i)
        EXPECT_FALSE(component->CallAsProc(i, params.data(), params.count())) << i;
    tVariant value = host::emptyVariant();
    // A tag other than empty is set first, so the check shows that GetParamDefValue clears the
    // variant even though it returns false.
    value.vt = VTYPE_I4;
    EXPECT_FALSE(component->GetParamDefValue(0, 0, &value));
    EXPECT_EQ(value.vt, VTYPE_EMPTY);
    tVariant result = host::emptyVariant();
    EXPECT_FALSE(component->CallAsFunc(GetParam().methods, &result, params.data(), params.count()));
    // -1 is what FindMethod returns for an unknown name, so passing that on unchecked fails
    // cleanly and leaves the result empty.
    EXPECT_FALSE(component->CallAsFunc(-1, &result, params.data(), params.count()));
    EXPECT_EQ(result.vt, VTYPE_EMPTY);
}

// SetLocale returns nothing, so the check is that the component still answers after an unknown and
// a null name.
TEST_P(AddInSkeletonTest, SetLocaleTakesAnyName)
{
    HostedComponent component(module_);
    component->SetLocale(u"C");
    component->SetLocale(u"no_such_locale");
    component->SetLocale(nullptr);
    EXPECT_EQ(component->GetInfo(), 100);
}

// The layout facts, checked on a real component: one interface pointer per
// base in base order, and the operations in their slots (the virtual
// destructor takes two slots in this ABI).
TEST_P(AddInSkeletonTest, InterfaceSlotsAsTheHostCallsThem)
{
    HostedComponent component(module_);
    auto* object = reinterpret_cast<char*>(&*component);
    EXPECT_EQ(reinterpret_cast<char*>(static_cast<IInitDoneBase*>(&*component)), object);
    EXPECT_EQ(reinterpret_cast<char*>(static_cast<ILanguageExtenderBase*>(&*component)), object + sizeof(void*));
    EXPECT_EQ(reinterpret_cast<char*>(static_cast<LocaleBase*>(&*component)), object + 2 * sizeof(void*));

    // Reads a function the way a binary caller would: the first word of each base part points to
    // its table. The part's own address is returned too, because the function expects that as its
    // object, not the start of the component.
    auto slot = [&](int base, int index) {
        void* self = object + base * sizeof(void*);
        void** table = *static_cast<void***>(self);
        return std::make_pair(self, table[index]);
    };
    // Slot 4 is the third operation after the two destructor slots. Inserting or reordering
    // virtual functions in an interface shifts these numbers and breaks hosts built against the
    // old order.
    auto [initSelf, getInfo] = slot(0, 4);
    // The object is passed as an ordinary first argument, which matches how this ABI passes this
    // to a member function.
    EXPECT_EQ(reinterpret_cast<long (*)(void*)>(getInfo)(initSelf), 100);
    auto [langSelf, getNMethods] = slot(1, 10);
    EXPECT_EQ(reinterpret_cast<long (*)(void*)>(getNMethods)(langSelf), GetParam().methods);
    auto [langSelf2, getNProps] = slot(1, 3);
    EXPECT_EQ(reinterpret_cast<long (*)(void*)>(getNProps)(langSelf2), 0);
    auto [langSelf3, findProp] = slot(1, 4);
    EXPECT_EQ(reinterpret_cast<long (*)(void*, const HostChar*)>(findProp)(langSelf3, u"x"), -1);
    auto [langSelf4, findMethod] = slot(1, 11);
    EXPECT_EQ(reinterpret_cast<long (*)(void*, const HostChar*)>(findMethod)(langSelf4, u"GetLastError"), 2);
    auto [langSelf5, getNParams] = slot(1, 13);
    EXPECT_EQ(reinterpret_cast<long (*)(void*, long)>(getNParams)(langSelf5, 2), 1);
    auto [localeSelf, setLocale] = slot(2, 2);
    reinterpret_cast<void (*)(void*, const HostChar*)>(setLocale)(localeSelf, u"C");
}

// Compares the whole set of dynamic symbols, so a helper that leaks out of the library fails the
// test just as a missing entry point does.
TEST_P(AddInSkeletonTest, ExportsExactlyTheThreeEntryPoints)
{
    const test::CommandOutput output = test::runCommand(std::string("nm -D --defined-only ") + GetParam().path);
    ASSERT_TRUE(output.started);
    // Checked before the names, so a failed nm is not mistaken for a library without exports.
    ASSERT_EQ(output.status, 0);
    EXPECT_EQ(test::symbolNames(output.text),
              (std::set<std::string>{"DestroyObject", "GetClassNames", "GetClassObject"}))
        << output.text;
}

INSTANTIATE_TEST_SUITE_P(Sets, AddInSkeletonTest, ::testing::ValuesIn(kSets),
                         [](const auto& info) { return std::string(info.param.name); });

class AddInSet44Skeleton : public ::testing::Test {
protected:
    void SetUp() override { test::uninstall(); }
    AddInModule module_{TV_ADDIN_SET44};
};

// The English and the Russian name share index 4. The match is exact: another letter case, a
// trailing space or a mere beginning such as Open finds nothing.
TEST_F(AddInSet44Skeleton, FindMethod)
{
    HostedComponent component(module_);
    EXPECT_EQ(component->FindMethod(u"ConnectEquipment"), 4);
    EXPECT_EQ(component->FindMethod(u"ПодключитьОборудование"), 4);
    EXPECT_EQ(component->FindMethod(u"connectequipment"), -1);
    EXPECT_EQ(component->FindMethod(u"GetDataKKT "), -1);
    EXPECT_EQ(component->FindMethod(u"Open"), -1);
    EXPECT_EQ(component->FindMethod(u"GetLocalizationPattern"), 11);
    EXPECT_EQ(component->FindMethod(u"SetLocalization"), 12);
}

// Index 32 is the last of the 33 methods. Methods 11 and 12, the localization pair, are the ones
// reported here without a return value.
TEST_F(AddInSet44Skeleton, ParamsAndReturnValues)
{
    HostedComponent component(module_);
    EXPECT_EQ(component->GetNParams(7), 5);
    EXPECT_EQ(component->GetNParams(0), 0);
    EXPECT_EQ(component->GetNParams(32), 2);
    EXPECT_TRUE(component->HasRetVal(10));
    EXPECT_TRUE(component->HasRetVal(13));
    EXPECT_FALSE(component->HasRetVal(11));
    EXPECT_FALSE(component->HasRetVal(12));
    EXPECT_EQ(host::utf8Of(component->GetMethodName(32, 1)), "УстановитьПараметр");
    EXPECT_EQ(host::utf8Of(component->GetMethodName(32, 0)), "SetParameter");
    EXPECT_EQ(component->GetMethodName(32, 2), nullptr);
}

// The two localization methods can be found by name but refuse to run as functions, and the suite
// above shows that they refuse as procedures too.
TEST_F(AddInSet44Skeleton, LocalizationMethodsNeverRunEvenWhenBound)
{
    // The folder has to be installed before the component is created, so that the component has a
    // driver to bind.
    test::installAt(host::fakeInstallFolder("set44-full"));
    host::FakeDriver fake(host::fakeLibraryPath("set44-full", test::kSet44Library));
    HostedComponent component(module_);
    tVariant result = host::emptyVariant();
    host::Params one(1);
    host::Params two(2);
    two.text(0, u"ru").text(1, u"{}");
    EXPECT_FALSE(component->CallAsFunc(11, &result, one.data(), 1));
    EXPECT_FALSE(component->CallAsFunc(12, &result, two.data(), 2));
    EXPECT_EQ(result.vt, VTYPE_EMPTY);
    EXPECT_TRUE(fake.calls().empty());
    // The driver is bound all the same.
    host::Params error(1);
    ASSERT_TRUE(component.call(u"GetLastError", result, error));
    // 0 comes from the fake driver; an unbound component would answer 2012.
    EXPECT_EQ(result.ulVal, 0u);
    test::uninstall();
}

// In this set all 23 methods return a value, unlike the other one. Index 23 is the first invalid
// index, so it has no parameters and no return value.
TEST(AddInSet1Skeleton, FindMethodAndCounts)
{
    test::uninstall();
    AddInModule module(TV_ADDIN_SET1);
    HostedComponent component(module);
    EXPECT_EQ(component->FindMethod(u"СформироватьЧек"), 14);
    EXPECT_EQ(component->FindMethod(u"processcheck"), -1);
    EXPECT_EQ(component->FindMethod(u"GetInterfaceRevision"), -1);
    EXPECT_EQ(component->GetNParams(14), 7);
    EXPECT_EQ(component->GetNParams(1), 7);
    EXPECT_EQ(component->GetNParams(23), 0);
    for (long i = 0; i < 23; ++i)
        EXPECT_TRUE(component->HasRetVal(i)) << i;
    EXPECT_FALSE(component->HasRetVal(23));
}

} // namespace
} // namespace tv::addin
