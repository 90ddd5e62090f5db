// VelmHolder against the register emulator over loopback TCP: building the
// stack, link start-up, the port check, the device check with its version
// cache, and a tear-down that leaves no thread behind.
#include <ctime>
#include <system_error>
#include <thread>

#include "link/VcomPipe.h"
#include "tests/vcom-a/VcomaFixture.h"

namespace vcoma {
namespace {

using lumo::trexch::EcrVersionRecord;
using lumo::trexch::VelmHolder;
using vcomemu::Direction;
using vcomemu::VcomId;

// The service's build dates are compared as local midnights, so the expected value is worked out
// in whatever time zone the test runs in. std::tm counts months from 0 and years from 1900: 1
// March 2024 becomes month 2, year 124. The -1 lets mktime decide whether summer time applies.
std::int64_t localMidnight(int day, int month, int year)
{
    std::tm tm{};
    tm.tm_mday = day;
    tm.tm_mon = month - 1;
    tm.tm_year = year - 1900;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

TEST_F(VcomaTest, HolderBuildsTheStackAndStartsTheLink)
{
    openHolder();
    EXPECT_EQ(holder_->model(), "245K");
    EXPECT_EQ(holder_->netAddress(), "127.0.0.1");
    EXPECT_TRUE(holder_->c1Mode());
    EXPECT_TRUE(holder_->niboMode());
    EXPECT_TRUE(holder_->serviceLayer());
    EXPECT_TRUE(holder_->PortIsValid());
    // A second start-up repeats the exchange.
    EXPECT_TRUE(holder_->RefreshDeviceInfo());
    // One start-up comes from opening the holder and one from the refresh above. The bound is a
    // minimum, so a repeated attempt does not fail the test.
    EXPECT_GE(emu_.state().hostStartups, 2u);
}

TEST_F(VcomaTest, SilentRegisterFailsTheStartUp)
{
    // Built by hand instead of through openHolder, so that the register can be silenced after the
    // connection is made but before the first start-up.
    holder_ = std::make_shared<VelmHolder>(static_cast<int>(emu_.tcpPort()), "127.0.0.1", false, "", "", kFast);
    ASSERT_TRUE(emu_.waitConnected(std::chrono::seconds(5)));
    emu_.setSilent(true);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(holder_->RefreshDeviceInfo());
    // The lower bound shows that the start-up waited for an answer and did not give up at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
    // Silence is not a lost connection: the port stays valid, unlike when the emulator is stopped.
    EXPECT_TRUE(holder_->PortIsValid());
}

TEST(VcomaSerial, HolderOverAPseudoTerminal)
{
    vcomemu::VcomEmulator emu;
    ASSERT_TRUE(emu.startPty());
    // Counted after the emulator has started, so its threads belong to the baseline and any
    // surplus later comes from the holder.
    const std::size_t before = threadCount();
    {
        auto holder = std::make_shared<VelmHolder>(emu.devicePath(), 115200u, false, "", "", kFast);
        EXPECT_EQ(holder->portName(), emu.devicePath());
        EXPECT_EQ(holder->baudRate(), 115200);
        EXPECT_TRUE(holder->PortIsValid());
        EXPECT_TRUE(holder->RefreshDeviceInfo());
        // The register is silenced after one good start-up, so the failure below is due to the
        // silence and not to the serial settings.
        emu.setSilent(true);
        EXPECT_FALSE(holder->RefreshDeviceInfo());
        EXPECT_TRUE(holder->PortIsValid());
    }
    // The holder is destroyed at the end of the block above. The emulator is still running here,
    // so its threads are in both counts.
    EXPECT_EQ(waitThreadsAtMost(before), before);
    emu.stop();
}

TEST(VcomaSerial, PortThatCannotBeOpenedLeavesNoHolder)
{
    const std::size_t before = threadCount();
    // The constructor itself throws, so no destructor of VelmHolder runs. What was started before
    // the failure has to be cleaned up by the parts already built, which the thread count checks.
    EXPECT_THROW(VelmHolder("/dev/tv-vcoma-no-such-port", 9600u, false, "", "", kFast), std::system_error);
    EXPECT_EQ(waitThreadsAtMost(before), before);
}

TEST_F(VcomaTest, TearDownLeavesNoThread)
{
    const std::size_t before = threadCount();
    openHolder();
    // Shows that the holder does start threads. Without this the last comparison would also pass
    // if there had been nothing to stop.
    EXPECT_GT(threadCount(), before);
    ASSERT_EQ(holder_->CheckDevice(), 0);
    // Destroys the holder provided that no other shared_ptr to it is left, so a test that keeps
    // one would not see the threads end.
    holder_.reset();
    EXPECT_EQ(waitThreadsAtMost(before), before);
}

TEST_F(VcomaTest, PortGoesInvalidWhenTheRegisterIsGone)
{
    openHolder();
    emu_.stop();
    // The loss of the connection is noticed some time after the emulator stops, so the port is
    // polled every 20 ms for up to five seconds. The loop ends as soon as the port is invalid.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool valid = true;
    while (valid && std::chrono::steady_clock::now() < deadline) {
        valid = holder_->PortIsValid();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(valid);
}

TEST_F(VcomaTest, DeviceCheckCachesTheVersionsOnce)
{
    openHolder();
    EXPECT_EQ(holder_->CheckDevice(), 0);
    EXPECT_EQ(layer().verProto(), 0x20003u);
    EXPECT_EQ(layer().fileVerFormat(), 0x305u);
    EXPECT_EQ(layer().baseVer(), 0x601u);
    EXPECT_EQ(layer().fwBuild(), 142u);
    EXPECT_EQ(layer().buildDate(), localMidnight(1, 3, 2024));
    // nullopt matches frames of every kind, so the second check may not send anything at all on
    // pipe 1. One extra frame would change the count.
    const std::size_t asked = emu_.journal().count(vcomemu::Journal::match(Direction::Received, std::nullopt, 1));
    EXPECT_EQ(holder_->CheckDevice(), 0);
    EXPECT_EQ(emu_.journal().count(vcomemu::Journal::match(Direction::Received, std::nullopt, 1)), asked);
    std::string baseVersion, text;
    EXPECT_EQ(layer().ReadEcrVersions(baseVersion, text), 0);
    // The cached base version 0x601, taken byte by byte as 0x00, 0x06 and 0x01, gives the text
    // "0.6.1".
    EXPECT_EQ(baseVersion, "0.6.1");
}

TEST_F(VcomaTest, DeviceCheckGivesTheRegistersErrorAndKeepsNothing)
{
    auto v = fr2Version();
    v.errCode = 479;
    emu_.setVersion(v);
    openHolder();
    EXPECT_EQ(holder_->CheckDevice(), 479);
    // The answer carried a version and a build date beside the error. Neither is cached, so both
    // still have their initial zero.
    EXPECT_EQ(layer().verProto(), 0u);
    EXPECT_EQ(layer().buildDate(), 0);
}

// The first three fields are what the register answers; the last three are what the layer must
// have cached from it.
struct VersionRow {
    std::uint32_t verProto;
    const char* buildDateText;
    std::optional<std::uint32_t> cfgVer;
    std::uint32_t cachedVerProto;
    std::uint32_t fileVerFormat;
    std::int64_t buildDate;
};

class VersionCacheTest : public VcomaTest, public ::testing::WithParamInterface<VersionRow> {};

TEST_P(VersionCacheTest, FollowsTheAnswer)
{
    const VersionRow& row = GetParam();
    auto v = fr2Version();
    v.verProto = row.verProto;
    v.fwBuildDateTime = row.buildDateText;
    v.cfgVer = row.cfgVer;
    emu_.setVersion(v);
    openHolder();
    ASSERT_EQ(holder_->CheckDevice(), 0);
    EXPECT_EQ(layer().verProto(), row.cachedVerProto);
    EXPECT_EQ(layer().fileVerFormat(), row.fileVerFormat);
    EXPECT_EQ(layer().buildDate(), row.buildDate);
}

// Protocol 0x10000 is cached as 0x20000 for firmware built on 28.02.2020 or later; the build of
// the day before keeps 0x10000. A time after the date is ignored. Without a cfgVer the file format
// follows the protocol, 0x300 for the older ones and 0x400 for 0xA0001, while a reported 0x401
// takes precedence. A date that does not parse becomes 1 January 2018.
INSTANTIATE_TEST_SUITE_P(
    Answers, VersionCacheTest,
    ::testing::Values(VersionRow{0x10000, "01.03.2020", std::nullopt, 0x20000, 0x300, localMidnight(1, 3, 2020)},
                      VersionRow{0x10000, "27.02.2020", std::nullopt, 0x10000, 0x300, localMidnight(27, 2, 2020)},
                      VersionRow{0x10000, "28.02.2020 10:00", std::nullopt, 0x20000, 0x300,
                                 localMidnight(28, 2, 2020)},
                      VersionRow{0xA0001, "01.03.2024", std::nullopt, 0xA0001, 0x400, localMidnight(1, 3, 2024)},
                      VersionRow{0xA0001, "01.03.2024", 0x401, 0xA0001, 0x401, localMidnight(1, 3, 2024)},
                      VersionRow{0x20000, "not a date", std::nullopt, 0x20000, 0x300,
                                 localMidnight(1, 1, 2018)}));

TEST_F(VcomaTest, VersionRecordIsReadEveryTime)
{
    auto v = fr3Version();
    v.model = "\xCA\xE0\xF1\xF1\xE0";  // "Касса" in CP1251
    emu_.setVersion(v);
    openHolder();
    EcrVersionRecord rec;
    // No device check has run, so what the layer caches after this call can come from this call
    // alone.
    EXPECT_EQ(layer().GetEcrVer(rec), 0);
    EXPECT_EQ(rec.result, 0);
    EXPECT_EQ(rec.verProto, 0xA0001u);
    EXPECT_EQ(rec.model, "Касса");
    EXPECT_EQ(rec.fwVer, "1.4.2");
    EXPECT_EQ(rec.fwBuild, 142u);
    EXPECT_EQ(rec.kktNum, "0000000000012345");
    EXPECT_EQ(rec.kktBaseVer, 0x601u);
    // Only the file format is taken into the cache.
    EXPECT_EQ(layer().verProto(), 0u);
    EXPECT_EQ(layer().fileVerFormat(), 0x300u);

    v.serialNumber.reset();
    v.dataBaseVer.reset();
    // The answer is changed between two calls on the same holder. The second record must show the
    // change, which a cached record would hide.
    emu_.setVersion(v);
    EcrVersionRecord again;
    EXPECT_EQ(layer().GetEcrVer(again), 0);
    EXPECT_EQ(again.kktNum, "");
    // A base version the register does not report reads as 256, which is 0x100, and not as zero. A
    // missing serial number gives an empty text.
    EXPECT_EQ(again.kktBaseVer, 256u);
}

TEST_F(VcomaTest, FirmwareDateGateReadsTheVersionsFirst)
{
    openHolder();
    // No device check comes before this, so the gate has to fetch the versions itself. The
    // register was built on 01.03.2024: that same day passes, the next day does not, and a limit
    // that is no date is answered with false.
    EXPECT_TRUE(layer().FirmwareDateAtLeast("13.04.2021"));
    EXPECT_TRUE(layer().FirmwareDateAtLeast("01.03.2024"));
    EXPECT_FALSE(layer().FirmwareDateAtLeast("02.03.2024"));
    EXPECT_FALSE(layer().FirmwareDateAtLeast("garbage"));
}

}  // namespace
}  // namespace vcoma
