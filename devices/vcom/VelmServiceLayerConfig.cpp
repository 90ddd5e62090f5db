// VelmServiceLayer: the register clock and the settings groups. Every change
// goes web JSON -> fresh section -> one-section store image -> register
// (configuration pipe, command 7) -> the copy in the parsed configuration,
// the last step only after the register accepted the image.
#include <cstring>

#include "common/Logger.h"
#include "common/json/Writer.h"
#include "config/KeepAbsent.h"
#include "devices/fr/DateTimeText.h"
#include "devices/vcom/VelmServiceLayer.h"
#include "devices/vcom/VelmServiceLayerState.h"
#include "link/VcomServicePipes.h"
#include "velmkkm/protobuffer/ecr_common.pb.h"

namespace lumo::trexch {

namespace {

// Day first, the "%d.%m.%Y" form that FirmwareDateAtLeast expects. GetDateTime and SetDateTime
// both test it before they touch the configuration pipe, so older firmware gets
// SvcVersionUnsupported instead of a clock request.
constexpr const char* kClockSince = "13.04.2021";  // firmware that keeps the clock in the store
// Seconds in one day, 24 x 60 x 60. The test in SetDateTime is strict: a step of 86400 still goes
// through, 86401 is refused, forwards or backwards alike.
constexpr double kMaxClockStep = 86400.0;         // larger corrections only at the register
constexpr int kClockStepTooLarge = 3006;

const json::Object& objectOf(const json::Value& value)
{
    return value.getObject();
}

// Replaces whatever the caller's value held with an empty object, so members of an earlier answer
// cannot survive. The returned reference points into `value` and is good until that value is
// assigned again.
json::Object& freshObject(json::Value& value)
{
    value = json::Value::object();
    return *value.objectPtr();
}

std::string prefix(const char* operation, const char* step)
{
    // SetOpts with the step "SaveConfig" gives "VelmServiceLayer::SetOpts() SaveConfig result = ",
    // to which the caller's LogLine appends the number.
    return std::string("VelmServiceLayer::") + operation + "() " + step + " result = ";
}

// True when the request holds a member of the section's key.
bool carries(const json::Value& request, const char* key)
{
    // A request that is not an object carries nothing, so the section setters treat it like an
    // object without the key. The isObject test must come first, because findFirst is a lookup
    // among members.
    return request.isObject() && request.findFirst(key) != nullptr;
}

// The sections that the whole-configuration reader empties before it reads
// them: one the request does not carry keeps what the register holds.
struct EmptiedSection {
    const char* key;
    // Copies one section from the held configuration over the one the reader emptied. A plain
    // function pointer is enough, since the lambdas in the table capture nothing.
    void (*keep)(const KkmCfg::EcrConfig& from, KkmCfg::EcrConfig& to);
};

// Keys must match the top-level names of the settings JSON, as WriteConfig looks each one up in
// the request. If the reader starts emptying another section, it needs a row here, or a request
// without that section would write it blank. Sections outside the table keep their values because
// WriteConfig fills a copy of the held configuration.
const EmptiedSection kEmptiedSections[] = {
    {"usrs", [](const KkmCfg::EcrConfig& f, KkmCfg::EcrConfig& t) { t.users = f.users; }},
    {"opts", [](const KkmCfg::EcrConfig& f, KkmCfg::EcrConfig& t) { t.options = f.options; }},
    {"gprs", [](const KkmCfg::EcrConfig& f, KkmCfg::EcrConfig& t) { t.gprs = f.gprs; }},
    {"wifi", [](const KkmCfg::EcrConfig& f, KkmCfg::EcrConfig& t) { t.wifi = f.wifi; }},
    {"ofd", [](const KkmCfg::EcrConfig& f, KkmCfg::EcrConfig& t) { t.ofd = f.ofd; }},
    {"fmem", [](const KkmCfg::EcrConfig& f, KkmCfg::EcrConfig& t) { t.fmem = f.fmem; }},
    {"agents", [](const KkmCfg::EcrConfig& f, KkmCfg::EcrConfig& t) { t.payAgents = f.payAgents; }},
    {"hdrs", [](const KkmCfg::EcrConfig& f, KkmCfg::EcrConfig& t) { t.textHdr = f.textHdr; }},
    {"ends", [](const KkmCfg::EcrConfig& f, KkmCfg::EcrConfig& t) { t.textEnd = f.textEnd; }},
    {"servers", [](const KkmCfg::EcrConfig& f, KkmCfg::EcrConfig& t) { t.servers = f.servers; }},
};

// The read configuration written as the settings JSON and read back: what the
// JSON gives the fields the register does not hold.
KkmCfg::EcrConfig absentForm(const KkmCfg::EcrConfig& read)
{
    // Starting from a copy means that when ConfigToJSON fails, the result is simply the read
    // configuration. Otherwise the round trip shows what absence turns into: a field the register
    // lacks that is written to JSON as 0 comes back here as 0, and a 0 in the request can then be
    // recognised as "still absent".
    KkmCfg::EcrConfig form = read;
    json::Object doc;
    if (KkmCfg::ConfigToJSON(read, doc) == 0)
        KkmCfg::JSONToConfig(doc, form);
    return form;
}

// Fields the register does not hold stay absent when the document gives them
// the value that stands for absence.
void keepAbsentFields(const KkmCfg::EcrConfig& read, const KkmCfg::EcrConfig& absent, KkmCfg::EcrConfig& written)
{
    // All three arguments must name the same section: as read, after the JSON round trip, and as
    // about to be written. The logo has no line here because WriteConfig takes it from
    // logoToWrite, not from the document.
    keepAbsentDefaults(read.users, absent.users, written.users);
    keepAbsentDefaults(read.options, absent.options, written.options);
    keepAbsentDefaults(read.gprs, absent.gprs, written.gprs);
    keepAbsentDefaults(read.wifi, absent.wifi, written.wifi);
    keepAbsentDefaults(read.ofd, absent.ofd, written.ofd);
    keepAbsentDefaults(read.fmem, absent.fmem, written.fmem);
    keepAbsentDefaults(read.payAgents, absent.payAgents, written.payAgents);
    keepAbsentDefaults(read.textHdr, absent.textHdr, written.textHdr);
    keepAbsentDefaults(read.textEnd, absent.textEnd, written.textEnd);
    keepAbsentDefaults(read.servers, absent.servers, written.servers);
    keepAbsentDefaults(read.sbpPay, absent.sbpPay, written.sbpPay);
    keepAbsentDefaults(read.posPay, absent.posPay, written.posPay);
    keepAbsentDefaults(read.ntp, absent.ntp, written.ntp);
    keepAbsentDefaults(read.tlsCert, absent.tlsCert, written.tlsCert);
    keepAbsentDefaults(read.buyers, absent.buyers, written.buyers);
    keepAbsentDefaults(read.egais, absent.egais, written.egais);
    keepAbsentDefaults(read.confirmSale, absent.confirmSale, written.confirmSale);
    keepAbsentDefaults(read.sales, absent.sales, written.sales);
}

// The logo this register may be sent: the page's picture when it is this
// register's (read from it, or changed on the page since), else the one
// read from or last sent to it; without a Type (never sent) when neither.
PrCfgImageHdr_T logoToWrite(const VelmConfigState& state)
{
    // LogoImage and LogoOwner are shared by the layers of different registers, and ConfigRead
    // overwrites both. Without the owner test, a logo read from one register could be sent to
    // another.
    if (LogoOwner == state.logoOwner && LogoImage.has_type())
        return LogoImage;
    return state.config.imageHdr;
}

// Without a configuration read from the register, a whole-configuration write
// must carry every section its document has; otherwise a missing one would be
// written empty.
bool carriesWholeDocument(const json::Value& request, const KkmCfg::EcrConfig& filled)
{
    // The list of required keys comes from the writer itself, so a section added to ConfigToJSON
    // becomes required here without a change. If the document cannot be built, the answer is false
    // and the write is refused.
    json::Object doc;
    if (KkmCfg::ConfigToJSON(filled, doc) != 0)
        return false;
    // The two version members are not settings sections, so a request may omit them. Any other
    // missing key, such as "wifi", ends the check with false.
    for (const json::Member& m : doc)
        if (m.first != "verProto" && m.first != "FileVerFormat" && !carries(request, m.first.c_str()))
            return false;
    return true;
}

}  // namespace

// --- clock -------------------------------------------------------------------

int VelmServiceLayer::GetDateTime(ResetCheckResult& rec, std::string& dateTime)
{
    // The version check may itself ask the register when nothing is cached, so it runs before this
    // method opens its own pipe.
    if (!FirmwareDateAtLeast(kClockSince)) {
        rec.result = SvcVersionUnsupported;
        rec.description = GetErrorText(rec.result);
        return rec.result;
    }
    ByteImage image;
    ScopedPipe<VcomPipeCfg> pipe(core_);
    const int link = pipe([&](VcomPipeCfg& p) { return p.ReadDateTime(image); });
    LogLine(LogTimestamp(), "VelmServiceLayer::GetDateTime() ReadDTimeCmd result = ", link);
    // No answer message comes with this pipe's result, hence the default PrError_T: CheckAnswer
    // works from the link result alone and fills both the code and the text of `rec`.
    if (link != 0)
        return CheckAnswer(VcomPipe::VCOM_PIPE_PB_FILE_CFG, link, rec.result, rec.description,
                           PrError_T::default_instance());
    // The clock arrives as a store image like any settings group. It is parsed into a local
    // configuration so that reading the time leaves config_ and its sections alone.
    KkmCfg::EcrConfig parsed;
    if (KkmCfg::ParseAll(image, parsed) != 0) {
        rec.result = SvcBadSettingsFile;
        rec.description = GetErrorText(rec.result);
        return rec.result;
    }
    if (KkmCfg::DateTimeToStr(parsed.dateTime, dateTime) != 0) {
        rec.result = SvcDateTimeParse;
        rec.description = GetErrorText(rec.result);
        return rec.result;
    }
    rec.result = SvcOk;
    return rec.result;
}

int VelmServiceLayer::SetDateTime(ResetCheckResult& rec, const std::string& dateTime)
{
    // Keeps the code and its text in step and returns the code, so each refusal below is a single
    // return. The step-too-large case does not use it, because its text is written out there.
    const auto fail = [&](int code) {
        rec.result = code;
        rec.description = GetErrorText(code);
        return code;
    };
    if (!FirmwareDateAtLeast(kClockSince))
        return fail(SvcVersionUnsupported);
    std::string registerTime;
    // The register's own time is needed to measure the step. On failure GetDateTime has already
    // filled `rec`, so its result is passed on unchanged.
    if (GetDateTime(rec, registerTime) != 0)
        return rec.result;
    const std::int64_t wanted = parse_date_time(dateTime);
    const std::int64_t current = parse_date_time(registerTime);
    // -1 marks a text that did not parse. It has to be caught before the subtraction: two unparsed
    // times would give -1 - (-1) = 0 and pass as no correction at all.
    if (wanted == -1 || current == -1)
        return fail(SvcDateTimeParse);
    // The difference is signed, so the absolute value limits moving the clock back as well as
    // forward.
    if (std::abs(static_cast<double>(wanted - current)) > kMaxClockStep) {
        rec.result = kClockStepTooLarge;
        rec.description = "Корректировку времени более суток необходимо проводить на кассе";
        return rec.result;
    }
    // The text is converted a second time, now into the section's own fields; the number from
    // parse_date_time serves just for the step check.
    PrCfgDateTime_T section;
    if (KkmCfg::StrToDateTime(dateTime, section) != 0)
        return fail(SvcDateTimeParse);
    ByteImage image;
    if (KkmCfg::OneCfgToKKT(section, kSecDateTime, image, fileVerFormat_) != 0)
        return fail(SvcBadSettingsFile);
    // GetDateTime's pipe was released when it returned, so SaveDateTime can open its own. Nothing
    // is kept in config_ afterwards: the next GetDateTime asks the register again.
    const int link = SaveDateTime(image);
    if (link != 0)
        return CheckAnswer(VcomPipe::VCOM_PIPE_PB_FILE_CFG, link, rec.result, rec.description,
                           PrError_T::default_instance());
    rec.result = SvcOk;
    return rec.result;
}

int VelmServiceLayer::SaveDateTime(const ByteImage& image)
{
    ScopedPipe<VcomPipeCfg> pipe(core_);
    return pipe([&](VcomPipeCfg& p) { return p.WriteDateTime(image); });
}

// --- whole configuration -------------------------------------------------------

int VelmServiceLayer::SaveConfig(const ByteImage& image)
{
    ScopedPipe<VcomPipeCfg> pipe(core_);
    return pipe([&](VcomPipeCfg& p) { return p.WriteConfig(image); });
}

bool VelmServiceLayer::ConfigWasRead() const
{
    // The stored image doubles as the "was read" flag. ConfigRead alone sets it in this file,
    // after a complete parse, so it must not be assigned earlier or for a partial read.
    return !imageIsEmpty(configImage_);
}

int VelmServiceLayer::ConfigRead(bool force)
{
    // Without `force`, one successful read serves all later calls, including GetOpts and
    // GetAgents. Changes made at the register itself are seen after a forced read.
    if (!force && ConfigWasRead())
        return SvcOk;
    ByteImage image;
    ScopedPipe<VcomPipeCfg> pipe(core_);
    const int link = pipe([&](VcomPipeCfg& p) { return p.ReadConfig(image); });
    LogLine(LogTimestamp(), "VelmServiceLayer::ConfigRead() ReadConfig result = ", link);
    // Returned raw, unlike in the clock methods: callers get either a link result or a parser code
    // and no text.
    if (link != 0)
        return link;
    // Parsed into a scratch copy: an image that does not parse whole leaves
    // the configuration (and whether it counts as read) as it was, so that
    // a section never read is still refused rather than written blank.
    KkmCfg::EcrConfig parsed = config_->config;
    // Emptied so that has_type below tells whether this image brought a logo. With the old logo
    // left in place, an image without one would look as if it had just delivered it.
    parsed.imageHdr.Clear();
    const int r = KkmCfg::ParseAll(image, parsed);
    LogLine(LogTimestamp(), "VelmServiceLayer::ConfigRead() KkmCfg::ParseAll result =", r);
    if (r != 0)
        return r;
    if (parsed.imageHdr.has_type()) {
        // The page shows the logo of the register it read last.
        LogoImage = parsed.imageHdr;
        // Set together with LogoImage; logoToWrite relies on the pair belonging to the same
        // register.
        LogoOwner = config_->logoOwner;
    } else {
        // An image without a logo does not erase the one last read or sent, which logoToWrite may
        // still need.
        parsed.imageHdr = config_->config.imageHdr;
    }
    // Reached after the last possible failure, so the configuration and the image that marks it as
    // read change together.
    config_->config = std::move(parsed);
    configImage_ = image;
    return SvcOk;
}

int VelmServiceLayer::ReadConfig(json::Value& configuration, bool force)
{
    // On failure the caller's `configuration` is left as it was, since freshObject runs after a
    // successful read.
    int r = ConfigRead(force);
    if (r != 0)
        return r;
    r = KkmCfg::ConfigToJSON(config_->config, freshObject(configuration));
    if (r != 0)
        return r;
    // Users' passwords are part of the configuration: masked in the log.
    LogLine(LogTimestamp(), "VelmServiceLayer::ReadConfig() JSON:\n\t\t", json::writeCompactMasked(configuration));
    return SvcOk;
}

int VelmServiceLayer::WriteConfig(json::Value configuration, bool keep)
{
    // All work is done on a copy, so a refusal or a failed write leaves the held configuration
    // equal to what it was. It also supplies the sections the JSON reader does not touch.
    KkmCfg::EcrConfig copy = config_->config;
    // With `keep` true the JSON is ignored and the held configuration is sent as it stands. That
    // includes sections placed there by setters called with `save` false, so several groups can be
    // collected first and written in one image.
    if (!keep) {
        const int r = KkmCfg::JSONToConfig(objectOf(configuration), copy);
        LogLine(LogTimestamp(), "VelmServiceLayer::WriteConfig() JSONToConfig result = ", r);
        copy.imageHdr = logoToWrite(*config_);
        // Must precede the restoring loop: for a register never read, the held sections are blank,
        // and copying them over would hide that the request left them out.
        if (!ConfigWasRead() && !carriesWholeDocument(configuration, copy))
            return SvcSectionNotRead;
        // Runs after JSONToConfig, which has emptied these sections. For a request with just
        // "wifi", the other nine rows are copied back and the Wi-Fi section stays as the request
        // gave it.
        for (const EmptiedSection& section : kEmptiedSections)
            if (!carries(configuration, section.key))
                section.keep(config_->config, copy);
        // Comparing with absent fields makes sense only against a real read; a blank configuration
        // would make every field look absent.
        if (ConfigWasRead())
            keepAbsentFields(config_->config, absentForm(config_->config), copy);
    } else if (!ConfigWasRead()) {
        return SvcSectionNotRead;
    }
    ByteImage image;
    int r = KkmCfg::ConfigToKKT(copy, image, fileVerFormat_);
    LogLine(LogTimestamp(), "VelmServiceLayer::WriteConfig() ConfigToKKT result = ", r);
    if (r != 0)
        return r;
    r = SaveConfig(image);
    LogLine(LogTimestamp(), "VelmServiceLayer::WriteConfig() SaveConfig result = ", r);
    if (r != 0)
        return r;
    // configImage_ is not touched, so a write does not count as a read: after a first whole write,
    // a setter still refuses a section its request lacks.
    config_->config = copy;
    return SvcOk;
}

// --- one group as JSON -----------------------------------------------------------

namespace {

// "result" and "description" lead the group's members.
void putResultFirst(json::Value& out, int r)
{
    // `out` must already be an object, which freshObject ensures in both callers. Each insert goes
    // to the front, so the member inserted last, "result", ends up first and "description" second.
    json::Object& obj = *out.objectPtr();
    obj.insert(obj.begin(), json::Member("description", "Успешно завершено"));
    obj.insert(obj.begin(), json::Member("result", r));
}

}  // namespace

int VelmServiceLayer::GetOpts(json::Value& options)
{
    // A failed read returns before `options` is touched, so the caller gets the code alone,
    // without "result" or "description" members.
    const int read = ConfigRead(false);
    LogLine(LogTimestamp(), "VelmServiceLayer::GetOpts() ReadConfig result = ", read);
    if (read != 0)
        return read;
    const PrCfgOptions_T section = config_->config.options;
    const int r = KkmCfg::OptsToJSON(section, freshObject(options));
    LogLine(LogTimestamp(), "VelmServiceLayer::GetOpts() JSON:\n\t\t", json::writeCompactMasked(options));
    putResultFirst(options, r);
    return r;
}

int VelmServiceLayer::GetAgents(json::Value& agents)
{
    const int read = ConfigRead(false);
    LogLine(LogTimestamp(), "VelmServiceLayer::GetAgents() ReadConfig result = ", read);
    if (read != 0)
        return read;
    const PrCfgPayAgents_T section = config_->config.payAgents;
    const int r = KkmCfg::AgentsToJSON(section, freshObject(agents));
    LogLine(LogTimestamp(), "VelmServiceLayer::GetAgents() JSON:\n\t\t", json::writeCompactMasked(agents));
    putResultFirst(agents, r);
    return r;
}

// --- one group from JSON ---------------------------------------------------------

template <class Section>
int VelmServiceLayer::SetSection(const char* operation, std::uint32_t code, const Section& fresh, Section& kept,
                                 bool save)
{
    // `kept` is a reference into config_, while `fresh` must be a separate object: if the image
    // cannot be built or the register refuses it, the held section still shows the old values.
    ByteImage image;
    const int built = KkmCfg::OneCfgToKKT(fresh, code, image, fileVerFormat_);
    if (built != 0)
        return built;
    LogLine(LogTimestamp(), prefix(operation, "OneCfgToKKT"), built);
    // With `save` false the section is still built, which checks that it can be encoded, and then
    // goes into the held configuration without reaching the register. A later WriteConfig with
    // `keep` sends it.
    if (save) {
        const int saved = SaveConfig(image);
        LogLine(LogTimestamp(), prefix(operation, "SaveConfig"), saved);
        if (saved != 0)
            return saved;
    }
    kept = fresh;
    return SvcOk;
}

namespace {

// The section of `key` as the request carries it, else as it was read from
// the register (`wasRead`); false when it is neither.
template <class Section, class Reader>
bool sectionToWrite(const json::Value& request, const char* key, const KkmCfg::EcrConfig& read, bool wasRead,
                    Section KkmCfg::EcrConfig::*member, Section& out, Reader convert)
{
    // The member pointer picks the same section out of both `read` and its absent form, so the two
    // cannot get out of step.
    const Section& kept = read.*member;
    // `out` is filled even when the result is false; callers must test the result before using it.
    // A section that is carried is accepted whether or not the register was ever read.
    if (!carries(request, key)) {
        out = kept;
        return wasRead;
    }
    // Cleared first because the section is replaced, not merged: a field the request leaves out
    // does not take its old value from `kept`.
    out.Clear();
    convert(out);
    if (wasRead)
        keepAbsentDefaults(kept, absentForm(read).*member, out);
    return true;
}

}  // namespace

namespace {

// A converter's result is only logged: the section goes out as filled.
void logConverter(const char* operation, const char* converter, int r)
{
    LogLine(LogTimestamp(), prefix(operation, converter), r);
}

}  // namespace

// A section the request does not carry keeps what was read from the
// register; never read, the write is refused rather than sent empty.
#define TV_SET_SECTION(Op, Type, Conv, Key, Code, Member, Arg)                             \
    int VelmServiceLayer::Op(const json::Value& section, bool save)                         \
    {                                                                                       \
        Type fresh;                                                                         \
        if (!sectionToWrite(section, Key, config_->config, ConfigWasRead(), &KkmCfg::EcrConfig::Member, fresh, [&](Type& s) {     \
                logConverter(#Op, #Conv, KkmCfg::Conv(objectOf(section), Arg));             \
            }))                                                                             \
            return SvcSectionNotRead;                                                       \
        return SetSection(#Op, Code, fresh, config_->config.Member, save);                  \
    }
// Converters differ in taking their target by reference or by pointer, and these two wrappers
// choose the form. The argument `s` is the parameter of the lambda inside TV_SET_SECTION, so the
// two names must stay the same.
#define TV_SET_BY_REF(Op, Type, Conv, Key, Code, Member) TV_SET_SECTION(Op, Type, Conv, Key, Code, Member, s)
#define TV_SET_BY_PTR(Op, Type, Conv, Key, Code, Member) TV_SET_SECTION(Op, Type, Conv, Key, Code, Member, &s)

// Each line defines one whole method. Code and Member must name the same section, or the image and
// the held copy would disagree. SetOpts with a request lacking "opts" sends the held options again
// if they were read, and otherwise returns SvcSectionNotRead.
TV_SET_BY_REF(SetOpts, PrCfgOptions_T, JSONToOpts, "opts", kSecOptions, options)
TV_SET_BY_REF(SetAgents, PrCfgPayAgents_T, JSONToAgents, "agents", kSecPayAgents, payAgents)
TV_SET_BY_REF(SetUsers, PrCfgUsers_T, JSONToUsers, "usrs", kSecUsers, users)
TV_SET_BY_REF(SetGprs, PrCfgGprs_T, JSONToGPRS, "gprs", kSecGprs, gprs)
TV_SET_BY_REF(SetWifi, PrCfgWiFi_T, JSONToWifi, "wifi", kSecWiFi, wifi)
TV_SET_BY_REF(SetFMem, PrCfgFMem_T, JSONToFMem, "fmem", kSecFMem, fmem)
TV_SET_BY_PTR(SetServers, PrCfgServers_T, JSONToServers, "servers", kSecServers, servers)
TV_SET_BY_PTR(SetEgaisDmdk, PrCfgEGAIS_T, JSONToEgais, "egais_dmdk", kSecEgais, egais)
TV_SET_BY_PTR(SetNtp, PrCfgNTP_T, JSONToNtp, "ntp", kSecNtp, ntp)
TV_SET_BY_PTR(SetBuyers, PrCfgBuyers_T, JSONToBuyers, "buyers", kSecBuyers, buyers)
TV_SET_BY_PTR(SetSales, PrCfgSales_T, JSONToSales, "sales", kSecSales, sales)

#undef TV_SET_SECTION
#undef TV_SET_BY_REF
#undef TV_SET_BY_PTR

int VelmServiceLayer::SetHdrsEnds(const json::Value& section, bool save)
{
    PrCfgTextHdr_T header;
    PrCfgTextEnd_T trailer;
    // Header and trailer are both settled before the first write, so a request lacking one that
    // was never read is refused with nothing sent.
    const bool haveHeader = sectionToWrite(section, "hdrs", config_->config, ConfigWasRead(), &KkmCfg::EcrConfig::textHdr, header, [&](PrCfgTextHdr_T& h) {
        logConverter("SetHdrsEnds", "JSONToHdr", KkmCfg::JSONToHdr(objectOf(section), h));
    });
    const bool haveTrailer = sectionToWrite(section, "ends", config_->config, ConfigWasRead(), &KkmCfg::EcrConfig::textEnd, trailer, [&](PrCfgTextEnd_T& t) {
        logConverter("SetHdrsEnds", "JSONToEnd", KkmCfg::JSONToEnd(objectOf(section), t));
    });
    if (!haveHeader || !haveTrailer)
        return SvcSectionNotRead;
    // Header, trailer and logo go out as separate images, in this order. Each is kept as soon as
    // it is accepted, so a failure at the trailer leaves the new header both in the register and
    // in config_.
    int r = SetSection("SetHdrsEnds", kSecTextHdr, header, config_->config.textHdr, save);
    if (r != 0)
        return r;
    r = SetSection("SetHdrsEnds", kSecTextEnd, trailer, config_->config.textEnd, save);
    if (r != 0)
        return r;
    const PrCfgImageHdr_T logo = logoToWrite(*config_);
    // No Type means there is no logo for this register; sending the section anyway would write an
    // empty one. The texts alone then count as success.
    if (!logo.has_type())
        return SvcOk;
    return SetSection("SetHdrsEnds", kSecImageHdr, logo, config_->config.imageHdr, save);
}

int VelmServiceLayer::SetOfd(const json::Value& section, bool save)
{
    PrCfgOfd_T ofd;
    if (!sectionToWrite(section, "ofd", config_->config, ConfigWasRead(), &KkmCfg::EcrConfig::ofd, ofd, [&](PrCfgOfd_T& o) {
            logConverter("SetOfd", "JSONToOfd", KkmCfg::JSONToOfd(objectOf(section), o));
        }))
        return SvcSectionNotRead;
    const int r = SetSection("SetOfd", kSecOfd, ofd, config_->config.ofd, save);
    if (r != 0)
        return r;
    // These settings travel in the same request as the "ofd" group but form a section of their
    // own, written second. When the converter does not find them, the held section stays and
    // nothing more is sent.
    PrCfgConfirmSale_T gismt;
    bool present = false;
    logConverter("SetOfd", "JSONToGismt", KkmCfg::JSONToGismt(objectOf(section), &gismt, &present));
    if (!present)
        return SvcOk;
    if (ConfigWasRead())
        keepAbsentDefaults(config_->config.confirmSale, absentForm(config_->config).confirmSale, gismt);
    return SetSection("SetOfd", kSecConfirmSale, gismt, config_->config.confirmSale, save);
}

int VelmServiceLayer::SetPay(const json::Value& section, bool save)
{
    PrCfgSBPPay_T sbp;
    PrCfgPosPay_T pos;
    // SetSection builds one-section images, so this method assembles its own: both payment groups
    // go in a single write and are accepted or refused together.
    const bool haveSbp = sectionToWrite(section, "sbppay", config_->config, ConfigWasRead(), &KkmCfg::EcrConfig::sbpPay, sbp, [&](PrCfgSBPPay_T& p) {
        logConverter("SetPay", "JSONToSbpPay", KkmCfg::JSONToSbpPay(objectOf(section), &p));
    });
    const bool havePos = sectionToWrite(section, "pospay", config_->config, ConfigWasRead(), &KkmCfg::EcrConfig::posPay, pos, [&](PrCfgPosPay_T& p) {
        logConverter("SetPay", "JSONToPosPay", KkmCfg::JSONToPosPay(objectOf(section), &p));
    });
    if (!haveSbp || !havePos)
        return SvcSectionNotRead;
    ByteImage sbpBlock;
    ByteImage posBlock;
    // A negative return is an error code and is passed on; any other value is success, and the
    // lengths used below come from the blocks themselves.
    const int sbpSize = KkmCfg::OneCfgToBin(sbp, kSecSbpPay, sbpBlock);
    if (sbpSize < 0)
        return sbpSize;
    const int posSize = KkmCfg::OneCfgToBin(pos, kSecPosPay, posBlock);
    if (posSize < 0)
        return posSize;
    KkmCfg::EcrConfigStoreHdr header;
    // Store header first, then the two blocks without a gap. Blocks of 40 and 25 bytes make an
    // image of the header size plus 65, with the second block starting 40 bytes after the header.
    const std::uint32_t fullSize = sizeof header.bytes + sbpBlock.len + posBlock.len;
    LogLine(LogTimestamp(), "VelmServiceLayer::SetPay() full_size=", fullSize);
    // The 2 is the number of sections that follow and must change if a block is added or dropped.
    KkmCfg::MakeStoreHdr(header, 2, fileVerFormat_);
    ByteImage image = ByteImage::allocate(fullSize);
    std::memcpy(image.bytes(), header.bytes, sizeof header.bytes);
    // memcpy requires valid pointers even for zero bytes, so an empty block is skipped. The same
    // holds for the second block.
    if (sbpBlock.len != 0)
        std::memcpy(image.bytes() + sizeof header.bytes, sbpBlock.bytes(), sbpBlock.len);
    if (posBlock.len != 0)
        std::memcpy(image.bytes() + sizeof header.bytes + sbpBlock.len, posBlock.bytes(), posBlock.len);
    if (save) {
        const int saved = SaveConfig(image);
        LogLine(LogTimestamp(), "VelmServiceLayer::SetPay() SaveConfig result = ", saved);
        if (saved != 0)
            return saved;
    }
    // Both copies change after the single write has succeeded, or at once when `save` is false, so
    // the pair in config_ never holds one new and one old half.
    config_->config.sbpPay = sbp;
    config_->config.posPay = pos;
    return SvcOk;
}

}  // namespace lumo::trexch
