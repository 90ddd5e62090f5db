#pragma once
// What every method set's component has in common: the three interfaces the
// host calls, the method lookup by name over the set's table, handing names
// to the host, and a guard at each entry point so that no exception reaches
// the host. A method set adds its loader and its methods.

#include "addin/common/MethodTable.h"
#include "addin/common/NativeApi.h"

#include <string>
#include <vector>

namespace tv::addin {

class ComponentSkeleton : public IComponentBase {
public:
    explicit ComponentSkeleton(const AddInConstants& constants);
    ~ComponentSkeleton() override = default;

    // IInitDoneBase
    bool Init(void* connection) override;
    bool setMemManager(void* memoryManager) override;
    long GetInfo() override;
    void Done() override;

    // ILanguageExtenderBase
    bool RegisterExtensionAs(HostChar** extensionName) override;
    long GetNProps() override;
    long FindProp(const HostChar* name) override;
    const HostChar* GetPropName(long index, long alias) override;
    bool GetPropVal(long index, tVariant* value) override;
    bool SetPropVal(long index, tVariant* value) override;
    bool IsPropReadable(long index) override;
    bool IsPropWritable(long index) override;
    long GetNMethods() override;
    long FindMethod(const HostChar* name) override;
    const HostChar* GetMethodName(long index, long alias) override;
    long GetNParams(long index) override;
    bool GetParamDefValue(long method, long param, tVariant* value) override;
    bool HasRetVal(long index) override;
    bool CallAsProc(long index, tVariant* params, long count) override;
    bool CallAsFunc(long index, tVariant* result, tVariant* params, long count) override;

    // LocaleBase
    void SetLocale(const HostChar* locale) override;

    // Index of the first of the first `count` names equal to `name`, unit by
    // unit and case-sensitively, or -1.
    static long findName(const HostChar* const* names, const std::u16string& name, long count);

protected:
    IMemoryManager* memory() const { return memory_; }

    // The set's loader; runs in Init.
    virtual void initLibrary() = 0;
    // Unloads a bound driver library.
    virtual void unloadLibrary() = 0;
    // Runs the callable method `index`.
    virtual bool runMethod(long index, tVariant* result, tVariant* params, long count) = 0;

private:
    const MethodInfo* method(long index) const;

    const AddInConstants& constants_;
    std::vector<const HostChar*> englishNames_;
    std::vector<const HostChar*> russianNames_;
    IAddInDefBase* connection_ = nullptr;
    IMemoryManager* memory_ = nullptr;
};

} // namespace tv::addin
