#pragma once
// A small 1C host of our own: it loads an add-in shared object, creates its
// component and drives it through the Native API the way 1C:Enterprise
// does, with a memory manager that records what the component allocates.

#include "addin/common/NativeApi.h"

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tv::addin::host {

// Allocates exactly the bytes asked for (so that a sanitizer sees every
// write past them), remembers each block and frees what is left at the end.
class RecordingMemoryManager final : public IMemoryManager {
public:
    ~RecordingMemoryManager() override;
    bool AllocMemory(void** where, unsigned long bytes) override;
    void FreeMemory(void** where) override;

    // Makes every following allocation fail (or succeed again).
    void failAllocations(bool fail) { fail_ = fail; }
    // Sizes of the blocks allocated so far, in order.
    const std::vector<unsigned long>& requests() const { return requests_; }
    std::size_t liveBlocks() const { return blocks_.size(); }

private:
    bool fail_ = false;
    std::vector<unsigned long> requests_;
    std::map<void*, unsigned long> blocks_;
};

// Parameters of one call, as 1C builds them: strings live in host memory
// owned by this object.
class Params {
public:
    explicit Params(std::size_t count = 0);
    Params(const Params&) = delete;
    Params& operator=(const Params&) = delete;
    Params& text(std::size_t i, const std::u16string& value);
    Params& nullText(std::size_t i);
    Params& i4(std::size_t i, std::int32_t value);
    Params& r8(std::size_t i, double value);
    Params& boolean(std::size_t i, bool value);
    Params& empty(std::size_t i);

    tVariant* data() { return values_.empty() ? nullptr : values_.data(); }
    long count() const { return static_cast<long>(values_.size()); }
    tVariant& operator[](std::size_t i) { return values_.at(i); }

private:
    std::vector<tVariant> values_;
    std::deque<std::u16string> strings_;
};

tVariant emptyVariant();

// The text a component wrote into a variant, checked against its length.
std::u16string textOf(const tVariant& value);
std::string utf8Of(const std::u16string& text);
std::u16string utf16Of(const std::string& text);

// One add-in shared object, loaded for the life of this object.
class AddInModule {
public:
    explicit AddInModule(const std::string& path);
    ~AddInModule();
    AddInModule(const AddInModule&) = delete;
    AddInModule& operator=(const AddInModule&) = delete;

    const HostChar* classNames() const { return getClassNames_(); }
    long getClassObject(IComponentBase** component) const { return getClassObject_(u"", component); }
    long destroyObject(IComponentBase** component) const { return destroyObject_(component); }

private:
    void* handle_;
    GetClassObjectFn getClassObject_;
    DestroyObjectFn destroyObject_;
    GetClassNamesFn getClassNames_;
};

// A component created, given its memory manager and connection, and
// registered, as 1C does before it calls methods. Done and DestroyObject
// follow at the end.
class HostedComponent {
public:
    HostedComponent(const AddInModule& module, bool init = true);
    ~HostedComponent();
    HostedComponent(const HostedComponent&) = delete;
    HostedComponent& operator=(const HostedComponent&) = delete;

    IComponentBase& operator*() const { return *component_; }
    IComponentBase* operator->() const { return component_; }
    RecordingMemoryManager& memory() { return memory_; }

    // Calls the method of that name with these parameters.
    bool call(const std::u16string& method, tVariant& result, Params& params);
    bool call(const std::u16string& method, tVariant& result);

private:
    const AddInModule& module_;
    RecordingMemoryManager memory_;
    IComponentBase* component_ = nullptr;
};

// The address 1C passes as its connection object; the components keep it
// and never call it.
void* hostConnection();

} // namespace tv::addin::host
