#pragma once
// The host's add-in interface as 1C:Enterprise calls it: plain C++ virtual
// functions with the platform's default calling convention, 16-bit host
// string units, and the value record tVariant. The host and the add-in only
// agree through this binary layout, so every layout assumption below is
// pinned by a static_assert.

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace tv::addin {

// One unit of a host string; host strings end with a 0 unit.
using HostChar = char16_t;
static_assert(sizeof(HostChar) == 2, "host string units are 16 bits wide");

// Type tags of tVariant that the components read or write.
enum VariantType : std::uint16_t {
    VTYPE_EMPTY = 0,
    VTYPE_I4 = 3,
    VTYPE_R8 = 5,
    VTYPE_BOOL = 11,
    VTYPE_UI4 = 16,
    VTYPE_PWSTR = 22,
};

// A 16-byte interface id.
struct InterfaceId {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};
static_assert(sizeof(InterfaceId) == 16, "an interface id is 16 bytes");

struct tVariant {
    union {
        std::int8_t i8Val;
        std::int16_t shortVal;
        std::int32_t lVal;
        std::int64_t llVal;
        std::uint8_t ui8Val;
        std::uint16_t ushortVal;
        std::uint32_t ulVal;
        std::uint64_t ullVal;
        float fltVal;
        double dblVal;
        bool bVal;
        void* pVal;
        InterfaceId idVal;
        struct {
            void* pInterfaceVal;
            InterfaceId interfaceId;
        };
        std::tm tmVal;
        struct {
            char* pstrVal;
            std::uint32_t strLen;
        };
        struct {
            HostChar* pwstrVal;
            std::uint32_t wstrLen;
        };
    };
    std::uint32_t cbElements;
    std::uint16_t vt;
};

// struct tm is the largest member of the union, which fixes the offsets of
// the element count and the type tag.
static_assert(sizeof(std::tm) >= sizeof(InterfaceId) + sizeof(void*),
              "struct tm is the largest member of the value union");
#if defined(__x86_64__)
static_assert(sizeof(std::tm) == 56, "64-bit Linux struct tm is 56 bytes");
static_assert(offsetof(tVariant, cbElements) == 56, "element count at 56");
static_assert(offsetof(tVariant, vt) == 60, "type tag at 60");
static_assert(sizeof(tVariant) == 64, "tVariant is 64 bytes on 64-bit Linux");
#elif defined(__i386__)
static_assert(sizeof(std::tm) == 44, "32-bit Linux struct tm is 44 bytes");
static_assert(offsetof(tVariant, cbElements) == 44, "element count at 44");
static_assert(offsetof(tVariant, vt) == 48, "type tag at 48");
static_assert(sizeof(tVariant) == 52, "tVariant is 52 bytes on 32-bit Linux");
#else
#error "tVariant layout is only pinned for x86 and x86-64 Linux"
#endif
static_assert(offsetof(tVariant, lVal) == 0 && offsetof(tVariant, dblVal) == 0 &&
                  offsetof(tVariant, pwstrVal) == 0,
              "every value starts at the record's start");
static_assert(offsetof(tVariant, wstrLen) == sizeof(void*), "string length follows its pointer");
static_assert(offsetof(tVariant, strLen) == sizeof(void*), "string length follows its pointer");
static_assert(sizeof(bool) == 1, "the host's boolean is one byte");

// The host's memory manager. Texts handed to the host live in its memory.
class IMemoryManager {
public:
    virtual ~IMemoryManager() = default;
    virtual bool AllocMemory(void** where, unsigned long bytes) = 0;
    virtual void FreeMemory(void** where) = 0;
};

// The host connection; kept by the components, never called.
class IAddInDefBase;

class IInitDoneBase {
public:
    virtual ~IInitDoneBase() = default;
    virtual bool Init(void* connection) = 0;
    virtual bool setMemManager(void* memoryManager) = 0;
    virtual long GetInfo() = 0;
    virtual void Done() = 0;
};

class ILanguageExtenderBase {
public:
    virtual ~ILanguageExtenderBase() = default;
    virtual bool RegisterExtensionAs(HostChar** extensionName) = 0;
    virtual long GetNProps() = 0;
    virtual long FindProp(const HostChar* name) = 0;
    virtual const HostChar* GetPropName(long index, long alias) = 0;
    virtual bool GetPropVal(long index, tVariant* value) = 0;
    virtual bool SetPropVal(long index, tVariant* value) = 0;
    virtual bool IsPropReadable(long index) = 0;
    virtual bool IsPropWritable(long index) = 0;
    virtual long GetNMethods() = 0;
    virtual long FindMethod(const HostChar* name) = 0;
    virtual const HostChar* GetMethodName(long index, long alias) = 0;
    virtual long GetNParams(long index) = 0;
    virtual bool GetParamDefValue(long method, long param, tVariant* value) = 0;
    virtual bool HasRetVal(long index) = 0;
    virtual bool CallAsProc(long index, tVariant* params, long count) = 0;
    virtual bool CallAsFunc(long index, tVariant* result, tVariant* params, long count) = 0;
};

class LocaleBase {
public:
    virtual ~LocaleBase() = default;
    virtual void SetLocale(const HostChar* locale) = 0;
};

class IComponentBase : public IInitDoneBase, public ILanguageExtenderBase, public LocaleBase {
public:
    ~IComponentBase() override = default;
};

// The object starts with one interface pointer per base, in base order.
static_assert(sizeof(IComponentBase) == 3 * sizeof(void*),
              "a component starts with three interface pointers");

// Signatures of the add-in's exports (C linkage).
using GetClassObjectFn = long (*)(const HostChar* className, IComponentBase** component);
using DestroyObjectFn = long (*)(IComponentBase** component);
using GetClassNamesFn = const HostChar* (*)();

} // namespace tv::addin
