#pragma once
// What the components of the Windows method sets share beyond the skeleton:
// the driver binding, the parameter checks, and the methods whose checks,
// driver call and results are the same in every set that has them. A set
// passes the position of the export in its own binding order.

#include "addin/common/Binding.h"
#include "addin/common/HostValues.h"
#include "addin/common/Skeleton.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

namespace tv::addin {

// The count is the method's and the parameter array is there.
inline bool counted(const tVariant* params, long count, long expected)
{
    return count == expected && (expected == 0 || params != nullptr);
}

// Every parameter of `indices` is a text.
inline bool allTexts(const tVariant* params, std::initializer_list<int> indices)
{
    for (int i : indices)
        if (!hasType(params[i], VTYPE_PWSTR))
            return false;
    return true;
}

// What GetLastError answers while no driver is bound.
inline constexpr std::uint32_t kNoDriverCode = 2012;
inline constexpr const char16_t* kNoDriverText = u"Не установлен основной драйвер поставщика";

// The line length GetLineLength reports when the driver gives none.
inline constexpr int kInitialLineLength = 32;

// The types the shared forwarders call exports by; each set asserts that its
// exports have them.
using TextOut = bool (*)(char**);
using IdOnly = bool (*)(const char*);
using IdAndText = bool (*)(const char*, const char*);
using IdTextOut = bool (*)(const char*, char**);
using IdTextTextOut = bool (*)(const char*, const char*, char**);
using ReceiptCall = bool (*)(const char*, bool, const char*, char**);

// The built-in description of a component whose driver is missing, as XML
// with the attributes in the order 1C lists them.
std::u16string descriptionXml(const std::u16string& name, const std::u16string& driverVersion,
                              const std::u16string& componentVersion, const std::u16string& downloadUrl);

class ForwardingComponent : public ComponentSkeleton {
protected:
    ForwardingComponent(const AddInConstants& constants, const LoaderValues& loader,
                        std::span<const char* const> exportNames);
    // A component whose loader is not the registry's.
    ForwardingComponent(const AddInConstants& constants, DriverBinding binding);

    void initLibrary() override { binding_.init_library(); }
    void unloadLibrary() override { binding_.unload(); }

    template <class Fn>
    Fn exportAt(std::size_t which) const
    {
        return binding_.get<Fn>(which);
    }

    // Stores boolean false as the result when no driver is bound.
    bool unbound(tVariant* result) const;

    // Binds a driver installed after Init; whether one is bound now.
    bool bindLate();

    // GetInterfaceRevision: the set's revision, without parameters.
    static bool revisionCall(tVariant* result, long count, std::uint32_t revision);

    // For the sets that describe themselves in one text: binds a driver
    // installed after Init, and while none is bound answers with success and
    // the built-in description in `text`. True when it answered.
    bool answeredBuiltIn(tVariant* result, tVariant& text, const std::u16string& builtIn);

    // Forwarders whose arguments are the texts of `inputs` (in order, at
    // most two), followed by one out text written to `output` on success
    // when `output` is not negative.
    bool textCall(std::size_t which, tVariant* result, tVariant* params, long count, long expected,
                  std::initializer_list<int> inputs, int output);

    // The driver's error code as the result and its text in parameter 0;
    // without a driver, the no-driver code and text. `Fn` gives the type of
    // the code the export returns.
    template <class Fn>
    bool lastErrorCall(std::size_t which, tVariant* result, tVariant* params, long count)
    {
        if (!counted(params, count, 1))
            return false;
        std::uint32_t code = kNoDriverCode;
        std::u16string message = kNoDriverText;
        if (binding_.bound()) {
            DriverText text;
            code = static_cast<std::uint32_t>(exportAt<Fn>(which)(text.out()));
            message = text.wide();
        }
        putUInt(*result, code);
        putHostText(memory(), params[0], message);
        return true;
    }

    // The device id, the operation number and a text of parameters;
    // `Operation` is the type the export takes the number as.
    template <class Operation>
    bool operationCall(std::size_t which, tVariant* result, tVariant* params, long count)
    {
        if (!counted(params, count, 3) || !allTexts(params, {0}) || !hasType(params[1], VTYPE_I4) ||
            !allTexts(params, {2}))
            return false;
        const std::string id = paramUtf8(params[0]);
        const auto operation = static_cast<Operation>(params[1].lVal);
        const std::string parameters = paramUtf8(params[2]);
        if (unbound(result))
            return true;
        using Fn = bool (*)(const char*, Operation, const char*);
        putBool(*result, exportAt<Fn>(which)(id.c_str(), operation, parameters.c_str()));
        return true;
    }

    // A named setting whose value is a text, a number or a boolean; the
    // driver receives every value as text.
    bool setParameterCall(std::size_t which, tVariant* result, tVariant* params, long count);

    // The device id, a text and an amount in hundredths.
    bool cashCall(std::size_t which, tVariant* result, tVariant* params, long count);

    // The device id in, the line length out; the length is written even when
    // the call fails or no driver is bound.
    bool lineLengthCall(std::size_t which, tVariant* result, tVariant* params, long count);

    // The device id, the electronic flag and a package in, one text out in
    // parameter 3; the export is a ReceiptCall.
    bool receiptCall(std::size_t which, tVariant* result, tVariant* params, long count);

    // What a device test hands back in `params[0]` and `params[1]`: the
    // description, which explains a failed test too, and the demo mode on
    // success.
    void putTestOutcome(tVariant* result, tVariant* params, bool ok, const DriverText& description,
                        const DriverText& demoMode);

    // The device id in; the processing result text and the unsigned status
    // out in parameters 1 and 2.
    bool processingResultCall(std::size_t which, tVariant* result, tVariant* params, long count);

    // The device id, a guid and a confirmation type.
    bool confirmCall(std::size_t which, tVariant* result, tVariant* params, long count);

    DriverBinding binding_;
};

} // namespace tv::addin
