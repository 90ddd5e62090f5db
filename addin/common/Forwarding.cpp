/*
 * Carries calls from the host to the exports of a driver library, each helper serving one or more
 * shapes of C function. A helper first checks the parameter count and types, then turns texts into
 * UTF-8, then looks at the shared `binding_`, and only then calls the export chosen by its index.
 * Returning false refuses the call as malformed; returning true means it was answered, with the
 * driver's own verdict or a failure such as a missing library in `*result`. Output parameters are
 * mostly written on success only, with the exceptions noted at their helpers.
 */
#include "addin/common/Forwarding.h"

#include "addin/common/DriverInterface.h"

#include <cstdio>
#include <optional>
#include <utility>

namespace tv::addin {
namespace {

// The text a setting's value reaches the driver as; nothing for a type the
// driver cannot take.
std::optional<std::string> settingText(const tVariant& value)
{
    switch (value.vt) {
    case VTYPE_PWSTR: return paramUtf8(value);
    case VTYPE_I4: {
        // The longest text is "-2147483648", 11 characters plus the terminator, so 16 bytes hold
        // every 32-bit value.
        char digits[16];
        std::snprintf(digits, sizeof digits, "%d", static_cast<int>(value.lVal));
        return std::string(digits);
    }
    case VTYPE_BOOL: return std::string(value.bVal ? "true" : "false");
    default: return std::nullopt;
    }
}

} // namespace

// Builds a single self-closing element whose attributes appear in array order, with `name` filling
// both Name and Description. Values are put between the quotes as they stand, so arguments must
// already be fit for an XML attribute.
std::u16string descriptionXml(const std::u16string& name, const std::u16string& driverVersion,
                              const std::u16string& componentVersion, const std::u16string& downloadUrl)
{
    const std::pair<std::u16string, std::u16string> attributes[] = {
        {u"Name", name},
        {u"Description", name},
        {u"EquipmentType", u"ККТ"},
        {u"IntegrationComponent", u"true"},
        {u"MainDriverInstalled", u"false"},
        {u"DriverVersion", driverVersion},
        {u"IntegrationComponentVersion", componentVersion},
        {u"DownloadURL", downloadUrl},
        {u"LogIsEnabled", u"false"},
        {u"LogPath", u""},
    };
    std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?> \t<DriverDescription";
    for (const auto& [attribute, value] : attributes)
        text += u"       " + attribute + u"=\"" + value + u"\"";
    text += u"/>";
    return text;
}

// Nothing is loaded here. The order of `exportNames` fixes the `which` index used by the call
// helpers, and the binding keeps only a span, so the array of names must outlive the component.
ForwardingComponent::ForwardingComponent(const AddInConstants& constants, const LoaderValues& loader,
                                         std::span<const char* const> exportNames)
    : ComponentSkeleton(constants), binding_(loader, exportNames)
{
}

// Takes over a binding made elsewhere, for instance one with its own `LibraryOpener`; its name
// order sets the indexes in the same way.
ForwardingComponent::ForwardingComponent(const AddInConstants& constants, DriverBinding binding)
    : ComponentSkeleton(constants), binding_(std::move(binding))
{
}

// True means the answer has been given: `*result` is false and the caller should return true at
// once. Unlike `bindLate`, it makes no attempt to load the library.
bool ForwardingComponent::unbound(tVariant* result) const
{
    if (binding_.bound())
        return false;
    putBool(*result, false);
    return true;
}

// Each call while unbound tries again, so a library installed after an earlier failure is still
// picked up.
bool ForwardingComponent::bindLate()
{
    if (!binding_.bound())
        binding_.init_library();
    return binding_.bound();
}

bool ForwardingComponent::revisionCall(tVariant* result, long count, std::uint32_t revision)
{
    if (count != 0)
        return false;
    putUInt(*result, revision);
    return true;
}

// Returns true when no library could be bound and the built-in text was given as a successful
// answer. False leaves both variants untouched, and the caller must go on to ask the driver.
bool ForwardingComponent::answeredBuiltIn(tVariant* result, tVariant& text, const std::u16string& builtIn)
{
    if (bindLate())
        return false;
    putBool(*result, true);
    putHostText(memory(), text, builtIn);
    return true;
}

// `inputs` lists parameter indexes in the order the driver takes them, two at most; a negative
// `output` means no text comes back, and then at least one input is needed. For example, inputs
// {0, 1} with output 2 and `expected` 3 calls the export as (const char*, const char*, char**).
// The export at `which` must really have that signature.
bool ForwardingComponent::textCall(std::size_t which, tVariant* result, tVariant* params, long count,
                                   long expected, std::initializer_list<int> inputs, int output)
{
    if (!counted(params, count, expected) || !allTexts(params, inputs))
        return false;
    std::string texts[2];
    int n = 0;
    for (int i : inputs)
        texts[n++] = paramUtf8(params[i]);
    if (unbound(result))
        return true;
    DriverText out;
    bool ok = false;
    if (output < 0) {
        if (n == 1)
            ok = exportAt<bool (*)(const char*)>(which)(texts[0].c_str());
        else
            ok = exportAt<bool (*)(const char*, const char*)>(which)(texts[0].c_str(), texts[1].c_str());
    } else {
        if (n == 0)
            ok = exportAt<bool (*)(char**)>(which)(out.out());
        else if (n == 1)
            ok = exportAt<bool (*)(const char*, char**)>(which)(texts[0].c_str(), out.out());
        else
            ok = exportAt<bool (*)(const char*, const char*, char**)>(which)(texts[0].c_str(), texts[1].c_str(),
                                                                             out.out());
    }
    putBool(*result, ok);
    if (ok && output >= 0)
        putHostText(memory(), params[output], out.wide());
    return true;
}

bool ForwardingComponent::setParameterCall(std::size_t which, tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 2) || !hasType(params[0], VTYPE_PWSTR))
        return false;
    // A value of an unsupported type, such as a double, is an answered call with result false,
    // whereas a wrong count or a name that is not text refuses the call.
    const std::optional<std::string> value = settingText(params[1]);
    if (!value) {
        putBool(*result, false);
        return true;
    }
    const std::string name = paramUtf8(params[0]);
    if (unbound(result))
        return true;
    putBool(*result, exportAt<bool (*)(const char*, const char*)>(which)(name.c_str(), value->c_str()));
    return true;
}

bool ForwardingComponent::cashCall(std::size_t which, tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 3) || !allTexts(params, {0, 1}))
        return false;
    // An amount of any other type reaches the driver as 0.
    std::int64_t amount = 0;
    if (hasType(params[2], VTYPE_I4)) {
        // Widened before multiplying: 30000000 becomes 3000000000, which would overflow 32 bits.
        amount = static_cast<std::int64_t>(params[2].lVal) * 100;
    } else if (hasType(params[2], VTYPE_R8)) {
        // An amount that has no 64-bit form is refused before the driver
        // sees anything.
        const auto hundredths = double2int64(params[2].dblVal, 2);
        if (!hundredths)
            return false;
        amount = *hundredths;
    }
    const std::string id = paramUtf8(params[0]);
    const std::string input = paramUtf8(params[1]);
    if (unbound(result))
        return true;
    putBool(*result, exportAt<bool (*)(const char*, const char*, std::int64_t)>(which)(id.c_str(), input.c_str(),
                                                                                       amount));
    return true;
}

bool ForwardingComponent::lineLengthCall(std::size_t which, tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 2) || !allTexts(params, {0}))
        return false;
    const std::string id = paramUtf8(params[0]);
    int lineLength = kInitialLineLength;
    bool ok = false;
    // `unbound` is not used here because the length has to be written even without a library: the
    // host then gets false together with `kInitialLineLength`.
    if (binding_.bound())
        ok = exportAt<bool (*)(const char*, int*)>(which)(id.c_str(), &lineLength);
    putBool(*result, ok);
    // Written on failure too, so it holds the initial length unless the driver changed it.
    putInt(params[1], lineLength);
    return true;
}

bool ForwardingComponent::receiptCall(std::size_t which, tVariant* result, tVariant* params, long count)
{
    // The count is tested first, before any parameter is read by index. The fourth parameter only
    // receives the output, so its incoming type is not checked.
    if (!counted(params, count, 4) || !allTexts(params, {0}) || !hasType(params[1], VTYPE_BOOL) ||
        !allTexts(params, {2}))
        return false;
    const std::string id = paramUtf8(params[0]);
    const bool electronically = params[1].bVal;
    const std::string package = paramUtf8(params[2]);
    if (unbound(result))
        return true;
    DriverText output;
    const bool ok = exportAt<ReceiptCall>(which)(id.c_str(), electronically, package.c_str(), output.out());
    putBool(*result, ok);
    if (ok)
        putHostText(memory(), params[3], output.wide());
    return true;
}

// A description the driver set is passed on even when the test failed, while the demo mode text is
// passed on only after success. With a null description, `params[0]` keeps what it held.
void ForwardingComponent::putTestOutcome(tVariant* result, tVariant* params, bool ok, const DriverText& description,
                                         const DriverText& demoMode)
{
    putBool(*result, ok);
    if (description.text != nullptr)
        putHostText(memory(), params[0], description.wide());
    if (ok)
        putHostText(memory(), params[1], demoMode.wide());
}

bool ForwardingComponent::processingResultCall(std::size_t which, tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 3) || !allTexts(params, {0}))
        return false;
    const std::string id = paramUtf8(params[0]);
    if (unbound(result))
        return true;
    DriverText processing;
    // A driver that succeeds without writing a status yields 0.
    unsigned status = 0;
    const bool ok = exportAt<driver::native3::GetProcessingKMResult>(which)(id.c_str(), processing.out(), &status);
    putBool(*result, ok);
    if (ok) {
        putHostText(memory(), params[1], processing.wide());
        putUInt(params[2], status);
    }
    return true;
}

bool ForwardingComponent::confirmCall(std::size_t which, tVariant* result, tVariant* params, long count)
{
    if (!counted(params, count, 3) || !allTexts(params, {0, 1}) || !hasType(params[2], VTYPE_I4))
        return false;
    const std::string id = paramUtf8(params[0]);
    const std::string guid = paramUtf8(params[1]);
    if (unbound(result))
        return true;
    // `lVal` may be read because the type check above admitted only VTYPE_I4.
    putBool(*result, exportAt<driver::native3::ConfirmKM>(which)(id.c_str(), guid.c_str(), params[2].lVal));
    return true;
}

} // namespace tv::addin
