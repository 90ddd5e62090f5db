/*
 * Plays the host for an add-in library in tests: loads it, creates a component, passes it
 * arguments and reads its results. An AddInModule must outlive the components made from it, since
 * their code lives in the library. The component gets a recording allocator, whose requests are
 * kept and can be made to fail. Params builds the variant array for a call and owns the texts its
 * variants point to. Problems on the host's side are thrown, while the component's own refusal of
 * a call comes back as false.
 */
#include "tests/addin-host/AddInHost.h"

#include <cstdlib>
#include <dlfcn.h>
#include <iconv.h>
#include <stdexcept>

namespace tv::addin::host {

// Releases what was allocated and not given back, so a result the test leaves unfreed does not
// leak.
RecordingMemoryManager::~RecordingMemoryManager()
{
    for (auto& [block, size] : blocks_)
        std::free(block);
}

bool RecordingMemoryManager::AllocMemory(void** where, unsigned long bytes)
{
    // Recorded before the failure test, so that refused requests show up too. On failure *where
    // keeps its old value.
    requests_.push_back(bytes);
    if (fail_ || where == nullptr)
        return false;
    void* block = std::malloc(bytes);
    if (block == nullptr)
        return false;
    blocks_[block] = bytes;
    *where = block;
    return true;
}

void RecordingMemoryManager::FreeMemory(void** where)
{
    if (where == nullptr || *where == nullptr)
        return;
    // Only a block that AllocMemory handed out is released; a foreign pointer is merely set to
    // null.
    if (blocks_.erase(*where) == 1)
        std::free(*where);
    *where = nullptr;
}

tVariant emptyVariant()
{
    tVariant v{};
    v.vt = VTYPE_EMPTY;
    return v;
}

namespace {

// Parameter i emptied and given the type `type`; its value is the caller's
// to set.
tVariant& freshVariant(std::vector<tVariant>& values, std::size_t i, VariantType type)
{
    tVariant& v = values.at(i);
    v = emptyVariant();
    v.vt = type;
    return v;
}

} // namespace

Params::Params(std::size_t count) : values_(count, emptyVariant()) {}

Params& Params::text(std::size_t i, const std::u16string& value)
{
    // The variant must point at the stored copy, since the caller's string may be gone by the time
    // of the call. The length counts UTF-16 units without the terminator, so u"ab" gives 2.
    std::u16string& kept = strings_.emplace_back(value);
    tVariant& v = freshVariant(values_, i, VTYPE_PWSTR);
    v.pwstrVal = kept.data();
    v.wstrLen = static_cast<std::uint32_t>(kept.size());
    return *this;
}

Params& Params::nullText(std::size_t i)
{
    freshVariant(values_, i, VTYPE_PWSTR);
    return *this;
}

Params& Params::i4(std::size_t i, std::int32_t value)
{
    freshVariant(values_, i, VTYPE_I4).lVal = value;
    return *this;
}

Params& Params::r8(std::size_t i, double value)
{
    freshVariant(values_, i, VTYPE_R8).dblVal = value;
    return *this;
}

Params& Params::boolean(std::size_t i, bool value)
{
    freshVariant(values_, i, VTYPE_BOOL).bVal = value;
    return *this;
}

Params& Params::empty(std::size_t i)
{
    values_.at(i) = emptyVariant();
    return *this;
}

std::u16string textOf(const tVariant& value)
{
    if (value.vt != VTYPE_PWSTR || value.pwstrVal == nullptr)
        throw std::runtime_error("not a text");
    // Reads up to the terminator, then compares with wstrLen. A component that counts the
    // terminator gives 3 for "ab" and fails here, as does a text with a null inside.
    std::u16string text(value.pwstrVal);
    if (text.size() != value.wstrLen)
        throw std::runtime_error("text length disagrees with its terminator");
    return text;
}

namespace {

// glibc's iconv, independent of the components' own conversions.
std::string iconvBytes(const char* to, const char* from, const std::string& input)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv_open failed");
    // Enough for both directions used here: ASCII doubles in UTF-16, and a two-byte unit takes at
    // most three bytes in UTF-8. Three ASCII bytes get room for 28; 6 are written, outLeft is 22
    // and the resize leaves 6.
    std::string output(input.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char* out = output.data();
    std::size_t outLeft = output.size();
    const std::size_t done = iconv(cd, &in, &inLeft, &out, &outLeft);
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1))
        throw std::runtime_error("iconv refused the text");
    output.resize(output.size() - outLeft);
    return output;
}

} // namespace

std::string utf8Of(const std::u16string& text)
{
    // Takes the bytes as they lie in memory, which matches UTF-16LE on a little-endian machine.
    const std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    return iconvBytes("UTF-8", "UTF-16LE", bytes);
}

std::u16string utf16Of(const std::string& text)
{
    const std::string bytes = iconvBytes("UTF-16LE", "UTF-8", text);
    return std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
}

// RTLD_NOW makes an unresolved function fail here and not in the middle of a call; RTLD_LOCAL
// keeps the exports of one add-in from resolving symbols of libraries loaded later.
AddInModule::AddInModule(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
{
    if (handle_ == nullptr)
        throw std::runtime_error("cannot load " + path + ": " + dlerror());
    getClassObject_ = reinterpret_cast<GetClassObjectFn>(dlsym(handle_, "GetClassObject"));
    destroyObject_ = reinterpret_cast<DestroyObjectFn>(dlsym(handle_, "DestroyObject"));
    getClassNames_ = reinterpret_cast<GetClassNamesFn>(dlsym(handle_, "GetClassNames"));
    if (getClassObject_ == nullptr || destroyObject_ == nullptr || getClassNames_ == nullptr)
        throw std::runtime_error("an export is missing in " + path);
}

AddInModule::~AddInModule()
{
    dlclose(handle_);
}

// Gives Init a non-null address, the same at each call; no connection object lies behind it.
void* hostConnection()
{
    static char connection[64];
    return connection;
}

HostedComponent::HostedComponent(const AddInModule& module, bool init) : module_(module)
{
    if (module_.getClassObject(&component_) != 1 || component_ == nullptr)
        throw std::runtime_error("GetClassObject failed");
    // Set before Init, so that the component can already allocate there. As a member, memory_ is
    // destroyed only after the destructor's body, so Done() and destroyObject() can still free
    // through it.
    component_->setMemManager(&memory_);
    if (init)
        component_->Init(hostConnection());
}

HostedComponent::~HostedComponent()
{
    if (component_ != nullptr) {
        component_->Done();
        module_.destroyObject(&component_);
    }
}

bool HostedComponent::call(const std::u16string& method, tVariant& result, Params& params)
{
    const long index = component_->FindMethod(method.c_str());
    // Throwing keeps a misspelt name from passing for a call that the component refused.
    if (index < 0)
        throw std::runtime_error("no such method: " + utf8Of(method));
    return component_->CallAsFunc(index, &result, params.data(), params.count());
}

bool HostedComponent::call(const std::u16string& method, tVariant& result)
{
    Params none;
    return call(method, result, none);
}

} // namespace tv::addin::host
