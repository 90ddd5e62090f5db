/*
 * Answers the host's calls for a component that has methods but no properties, working from the
 * constants table and leaving the loader and the method bodies to the derived class. FindMethod
 * turns a name into an index, and that index then selects the table row for the parameter count,
 * the return flag and the call itself. Names go out as copies in host memory, so setMemManager has
 * to run before RegisterExtensionAs or GetMethodName can succeed. Exceptions from the loader or a
 * method end as a plain failure answer.
 */
#include "addin/common/Skeleton.h"

#include "addin/common/Conversions.h"
#include "addin/common/HostValues.h"

#include <clocale>
#include <string>

namespace tv::addin {
namespace {

bool sameText(const HostChar* a, const std::u16string& b)
{
    // A null name matches nothing, and the test comes first because a string must not be compared
    // with a null pointer.
    return a != nullptr && b == a;
}

} // namespace

// The table is kept by reference, so it must outlive the component. Both name arrays follow the
// table's order, which makes a position found by findName a method index in either language.
ComponentSkeleton::ComponentSkeleton(const AddInConstants& constants) : constants_(constants)
{
    for (const MethodInfo& m : constants_.methods) {
        englishNames_.push_back(m.english);
        russianNames_.push_back(m.russian);
    }
}

const MethodInfo* ComponentSkeleton::method(long index) const
{
    // With 23 rows, indexes 0 to 22 pass, while -1 and 23 give null.
    if (index < 0 || static_cast<std::size_t>(index) >= constants_.methods.size())
        return nullptr;
    return &constants_.methods[static_cast<std::size_t>(index)];
}

bool ComponentSkeleton::Init(void* connection)
{
    try {
        connection_ = static_cast<IAddInDefBase*>(connection);
        // A missing or incomplete driver never fails Init; the methods
        // answer in their unbound way instead.
        initLibrary();
        // The loader runs for a null connection too, although Init then answers false.
        return connection_ != nullptr;
    } catch (...) {
        return false;
    }
}

bool ComponentSkeleton::setMemManager(void* memoryManager)
{
    memory_ = static_cast<IMemoryManager*>(memoryManager);
    return memory_ != nullptr;
}

long ComponentSkeleton::GetInfo()
{
    return constants_.info;
}

void ComponentSkeleton::Done()
{
    try {
        unloadLibrary();
    } catch (...) {
    }
}

bool ComponentSkeleton::RegisterExtensionAs(HostChar** extensionName)
{
    try {
        if (memory_ == nullptr || extensionName == nullptr)
            return false;
        HostChar* copy = allocHostText(memory_, constants_.extensionName);
        // Success is reported only with the host's pointer actually set.
        if (copy == nullptr)
            return false;
        *extensionName = copy;
        return true;
    } catch (...) {
        return false;
    }
}

long ComponentSkeleton::GetNProps()
{
    return 0;
}

long ComponentSkeleton::FindProp(const HostChar*)
{
    return -1;
}

const HostChar* ComponentSkeleton::GetPropName(long, long)
{
    return nullptr;
}

bool ComponentSkeleton::GetPropVal(long, tVariant*)
{
    return false;
}

bool ComponentSkeleton::SetPropVal(long, tVariant*)
{
    return false;
}

bool ComponentSkeleton::IsPropReadable(long)
{
    return false;
}

bool ComponentSkeleton::IsPropWritable(long)
{
    return false;
}

long ComponentSkeleton::GetNMethods()
{
    return static_cast<long>(constants_.methods.size());
}

long ComponentSkeleton::findName(const HostChar* const* names, const std::u16string& name, long count)
{
    for (long i = 0; i < count; ++i)
        if (sameText(names[i], name))
            return i;
    return -1;
}

long ComponentSkeleton::FindMethod(const HostChar* name)
{
    try {
        if (name == nullptr)
            return -1;
        // English names first, then Russian ones.
        const std::u16string wanted = hostToWide<char16_t>(name);
        const auto count = static_cast<long>(constants_.methods.size());
        const long english = findName(englishNames_.data(), wanted, count);
        // Index 0 is a valid hit, so only a negative answer leads to the Russian names.
        return english >= 0 ? english : findName(russianNames_.data(), wanted, count);
    } catch (...) {
        return -1;
    }
}

const HostChar* ComponentSkeleton::GetMethodName(long index, long alias)
{
    try {
        const MethodInfo* m = method(index);
        if (m == nullptr || (alias != 0 && alias != 1))
            return nullptr;
        return allocHostText(memory_, alias == 0 ? m->english : m->russian);
    } catch (...) {
        return nullptr;
    }
}

long ComponentSkeleton::GetNParams(long index)
{
    const MethodInfo* m = method(index);
    return m != nullptr ? m->params : 0;
}

bool ComponentSkeleton::GetParamDefValue(long, long, tVariant* value)
{
    if (value != nullptr)
        value->vt = VTYPE_EMPTY;
    return false;
}

bool ComponentSkeleton::HasRetVal(long index)
{
    const MethodInfo* m = method(index);
    // A listed method that cannot be called reports no return value, in step with CallAsFunc,
    // which refuses it.
    return m != nullptr && m->callable;
}

bool ComponentSkeleton::CallAsProc(long, tVariant*, long)
{
    return false;
}

bool ComponentSkeleton::CallAsFunc(long index, tVariant* result, tVariant* params, long count)
{
    const MethodInfo* m = method(index);
    if (m == nullptr || !m->callable || result == nullptr)
        return false;
    // Whatever a method throws ends the call as a failure; what it already
    // wrote stays.
    try {
        // The parameters and their count are passed on unchecked, so a method has to test both
        // before it reads a parameter.
        return runMethod(index, result, params, count);
    } catch (...) {
        return false;
    }
}

// A null locale is ignored; a known one takes effect for the whole process, because setlocale is
// not tied to one component.
void ComponentSkeleton::SetLocale(const HostChar* locale)
{
    try {
        if (locale == nullptr)
            return;
        // The outcome is not checked: an unknown locale leaves the current one.
        std::setlocale(LC_ALL, hostToUtf8<char16_t>(locale).c_str());
    } catch (...) {
    }
}

} // namespace tv::addin
