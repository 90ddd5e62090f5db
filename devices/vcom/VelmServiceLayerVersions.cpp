// VelmServiceLayer: the register's version block (read once and cached),
// the firmware-date gate and the goods-base version text.
#include <cstring>
#include <ctime>

#include "common/Encoding.h"
#include "common/Logger.h"
#include "devices/vcom/VelmServiceLayer.h"
#include "devices/vcom/VelmServiceLayerState.h"
#include "link/VcomCore.h"
#include "link/VcomServicePipes.h"
#include "velmkkm/protobuffer/ecr_common.pb.h"

namespace lumo::trexch {

namespace {

// Asks the register for its version block and turns it into five cached fields, which choose the
// protocol, the goods-base version and the firmware checks elsewhere in VelmServiceLayer.
// ReadEcrVersions fills them once and then answers from the cache; FirmwareDateAtLeast calls it
// when no build date is known. GetEcrVer asks the register on each call and reports what it says,
// changing only fileVerFormat_. Dates are kept as local midnights, so they compare by day.
constexpr std::uint32_t kBaseVerDefault = 256;     // register names no goods-base version
constexpr std::uint32_t kVerProtoFr2 = 0x20000;
constexpr std::uint32_t kVerProtoOld = 0x10000;
constexpr std::uint32_t kFileVerFormatFr3 = 0x400;
constexpr std::uint32_t kFileVerFormatFr2 = 0x300;
// Compared with verProto_ >> 16, so it matches 0xA0000 and not a plain 10.
constexpr std::uint32_t kProtoFr3 = 10;

// Local midnight of a "%d.%m.%Y" date at the start of `text`; -1 when none.
std::int64_t localDate(const std::string& text)
{
    std::tm tm{};
    // Text after the date is ignored, so "28.02.2020 10:15" counts as "28.02.2020".
    if (strptime(text.c_str(), "%d.%m.%Y", &tm) == nullptr)
        return -1;
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    // Lets mktime find out whether summer time applies; a fixed 0 would put summer dates an hour
    // off midnight.
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

// Firmware whose build date cannot be read counts as built on 1 January 2018.
std::int64_t buildDateOf(const PrAnswGetEcrVer_T& answer)
{
    std::int64_t date = answer.has_ecrfwbuilddatetimestr() ? localDate(answer.ecrfwbuilddatetimestr()) : -1;
    // Covers both a missing field and a text that is no date.
    if (date == -1)
        date = localDate("01.01.2018");
    return date;
}

}  // namespace

bool VelmServiceLayer::versionsCached() const
{
    // 0 stands for "not read", so a register that reports 0 for one of these is asked again on the
    // next call.
    return baseVer_ != 0 && fileVerFormat_ != 0 && buildDate_ != 0 && verProto_ != 0 && fwBuild_ != 0;
}

int VelmServiceLayer::askVersions(PrAnswGetEcrVer_T& answer, int& result, std::string& description)
{
    ScopedPipe<VcomPipeCommon> pipe(core_);
    const int link = pipe([&](VcomPipeCommon& p) { return p.GetEcrVer(answer); });
    LogLine(LogTimestamp(), "VelmServiceLayer::askVersions() GetEcrVer result =", link);
    // The answer's error is used only after a link code of 0; a refused pipe or failed call goes
    // in with an empty one.
    return CheckAnswer(VcomPipe::VCOM_PIPE_PB_COMMON, link, result, description,
                       link == 0 ? answer.err() : PrError_T::default_instance());
}

void VelmServiceLayer::takeFileVerFormat(const PrAnswGetEcrVer_T& answer)
{
    // The register's own figure wins. Without it the protocol decides: 0xA0000 gives 0x400 and
    // 0x20000 gives 0x300, so verProto_ must be settled first.
    if (answer.has_cfgver())
        fileVerFormat_ = answer.cfgver();
    else
        fileVerFormat_ = (verProto_ >> 16) == kProtoFr3 ? kFileVerFormatFr3 : kFileVerFormatFr2;
}

void VelmServiceLayer::takeVersions(const PrAnswGetEcrVer_T& answer)
{
    fwBuild_ = answer.ecrfwbuild();
    baseVer_ = answer.has_databasever() ? answer.databasever() : kBaseVerDefault;
    buildDate_ = buildDateOf(answer);
    // An answer without a protocol keeps the earlier value. With 0x10000, a build of 01.03.2020 is
    // raised to 0x20000 below, while one of 27.02.2020 stays and OpenSession refuses it.
    if (answer.has_verproto())
        verProto_ = answer.verproto();
    // Firmware of 28.02.2020 and later speaks fr2 even when it still reports
    // the first protocol version.
    if (verProto_ <= kVerProtoOld && buildDate_ >= localDate("28.02.2020"))
        verProto_ = kVerProtoFr2;
    // Has to come last, as it may derive the format from the corrected verProto_.
    takeFileVerFormat(answer);
}

int VelmServiceLayer::ReadEcrVersions(std::string& baseVersion, std::string& text)
{
    if (!versionsCached()) {
        PrAnswGetEcrVer_T answer;
        int result = 0;
        // On failure the cache is left as it was and text carries the reason, so the next call
        // tries again.
        if (askVersions(answer, result, text) != 0)
            return result;
        takeVersions(answer);
        LogLine(LogTimestamp(), "VelmServiceLayer::ReadEcrVersions() verProto =", verProto_, "fileVerFormat =",
                fileVerFormat_, "buildDate =", buildDate_, "fwBuild =", fwBuild_, "baseVer =", baseVer_);
    }
    baseVersion = BaseVersionText(baseVer_);
    return SvcOk;
}

int VelmServiceLayer::GetEcrVer(EcrVersionRecord& rec)
{
    PrAnswGetEcrVer_T answer;
    if (askVersions(answer, rec.result, rec.description) != 0)
        return rec.result;
    // The protocol as reported, without the correction takeVersions makes by build date.
    rec.verProto = answer.verproto();
    rec.model = cp1251ToUtf8(answer.ecrmodelnamestr());
    rec.fwVer = cp1251ToUtf8(answer.ecrfwverstr());
    rec.fwBuildDateTime = cp1251ToUtf8(answer.ecrfwbuilddatetimestr());
    rec.fwBuild = answer.ecrfwbuild();
    rec.local = cp1251ToUtf8(answer.ecrlocalstr());
    rec.codePage = cp1251ToUtf8(answer.ecrcodepagestr());
    rec.kktNum = answer.has_kktserialnumber() ? cp1251ToUtf8(answer.kktserialnumber()) : std::string();
    rec.kktBaseVer = answer.has_databasever() ? answer.databasever() : kBaseVerDefault;
    takeFileVerFormat(answer);
    return rec.result;
}

bool VelmServiceLayer::FirmwareDateAtLeast(const std::string& date)
{
    // The result can be dropped: after a failed read buildDate_ is still 0 and the answer below is
    // false.
    if (buildDate_ == 0) {
        std::string baseVersion;
        std::string text;
        ReadEcrVersions(baseVersion, text);
    }
    const std::int64_t wanted = localDate(date);
    // A build from the wanted day itself passes; an unreadable date gives false.
    return wanted != -1 && buildDate_ != 0 && buildDate_ >= wanted;
}

std::string VelmServiceLayer::BaseVersionText(std::uint32_t baseVer)
{
    return KkmCfg::BaseVerToStr(baseVer);
}

std::string VelmServiceLayer::programDateText() const
{
    const std::time_t t = static_cast<std::time_t>(buildDate_);
    std::tm tm{};
    // buildDate_ is a local midnight, so it must be split as local time; in UTC it would fall on
    // the previous day east of Greenwich.
    localtime_r(&t, &tm);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
    return std::string(text, n);
}

}  // namespace lumo::trexch
