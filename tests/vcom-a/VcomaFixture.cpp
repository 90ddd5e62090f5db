/*
 * Sets up the emulator and the holder that the suites talk through. SetUp starts the emulator,
 * openHolder connects a holder to its port, and layer() reaches into that holder, so it may be
 * called only after openHolder.
 */
#include "tests/vcom-a/VcomaFixture.h"

#include <chrono>
#include <thread>

namespace vcoma {

vcomemu::VersionInfo fr2Version()
{
    vcomemu::VersionInfo v;
    v.verProto = 0x20003;
    v.fwBuildDateTime = "01.03.2024 12:00";
    v.cfgVer = 0x305;
    v.dataBaseVer = 0x601;
    return v;
}

vcomemu::VersionInfo fr3Version()
{
    vcomemu::VersionInfo v = fr2Version();
    v.verProto = 0xA0001;
    // Leaves the field absent, which differs from a version of zero.
    v.cfgVer.reset();
    return v;
}

std::size_t waitThreadsAtMost(std::size_t n)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t now = threadCount();
    // On a timeout the caller gets the count that is still too high and can compare it.
    while (now > n && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = threadCount();
    }
    return now;
}

void VcomaTest::SetUp()
{
    ASSERT_TRUE(emu_.startTcp());
    emu_.setVersion(fr2Version());
    fiscal_ = vcomemu::installFiscalPipes(emu_);
}

void VcomaTest::TearDown()
{
    // The holder closes its link before the other side stops.
    holder_.reset();
    emu_.stop();
}

void VcomaTest::openHolder()
{
    holder_ = std::make_shared<lumo::trexch::VelmHolder>(static_cast<int>(emu_.tcpPort()), "127.0.0.1", false, "",
                                                         "", kFast);
    ASSERT_TRUE(emu_.waitConnected(std::chrono::seconds(5)));
    ASSERT_TRUE(holder_->RefreshDeviceInfo());
}

lumo::trexch::VelmServiceLayer& VcomaTest::layer()
{
    // A layer of another type throws here; the reference lasts only as long as holder_.
    return dynamic_cast<lumo::trexch::VelmServiceLayer&>(*holder_->serviceLayer());
}

}  // namespace vcoma
