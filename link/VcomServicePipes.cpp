/*
 * Implements four pipes of the link: a start-up handshake, a version query, configuration
 * transfers and firmware commands. The handshake sends a start-up request and then polls a flag
 * that push_status sets, so the two have to run on different threads. The other pipes hold no
 * state here: their methods pick a command number and time limits and leave the exchange to the
 * base class's GetData and SendData, whose result they return unchanged.
 */
#include "link/VcomServicePipes.h"

#include "link/VcomFrame.h"
#include "velmkkm/protobuffer/ecr_common.pb.h"

#include <thread>

namespace lumo::trexch {

namespace {

// Narrows to 32 bits, so a negative duration would wrap to a huge time-out.
std::uint32_t ms(Millis m) { return static_cast<std::uint32_t>(m.count()); }

}  // namespace

// --- broadcast -----------------------------------------------------------------

std::shared_ptr<VcomPipeBroadcast> VcomPipeBroadcast::create(const std::shared_ptr<VcomCore>& core)
{
    return make_vcom_pipe<VcomPipeBroadcast>(core);
}

VcomPipeBroadcast::VcomPipeBroadcast(LinkCallbacks callbacks, VcomTimeScale scale)
    : VcomPipe(VCOM_PIPE_BROADCAST, std::move(callbacks), scale)
{
}

VcomPipeBroadcast::~VcomPipeBroadcast() { LogLine(LogTimestamp(), "VcomPipeBroadcast::~VcomPipeBroadcast()"); }

bool VcomPipeBroadcast::StartUp(std::uint16_t Version, std::uint16_t VerApl, std::uint16_t Cypher,
                                std::uint16_t PktSize, std::uint32_t TimeOut)
{
    LogLine(LogTimestamp(), "VcomPipeBroadcast::StartUp()");
    // Cleared before the request goes out: an acceptance left from an earlier start-up would
    // otherwise end the wait at once, and clearing it later could wipe out a quick answer.
    startup_.store(false);
    link_.push_startup(type_, Version, VerApl, Cypher, PktSize, TimeOut);
    // The pipe must already be owned by a shared_ptr, as one from create() is; otherwise
    // shared_from_this throws.
    std::shared_ptr<VcomPipe> self = shared_from_this();  // alive for the whole wait
    const auto deadline = std::chrono::steady_clock::now() + scale_(VcomTimes::kStartUpWait);
    // Only status 0 ends the wait early. After a refusal the loop runs on to the deadline, and a 0
    // arriving meanwhile still counts as success.
    while (!startup_.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(VcomTimes::kPollPeriod);
    // The flag is read again, so an acceptance that lands during the last sleep counts even though
    // the deadline has passed.
    if (startup_.load()) {
        LogLine(LogTimestamp(), "VcomPipeBroadcast::StartUp() RETURN TRUE");
        return true;
    }
    LogLine(LogTimestamp(), "VcomPipeBroadcast::StartUp() RETURN FALSE : uwait error");
    return false;
}

void VcomPipeBroadcast::push_status(int result)
{
    LogLine(LogTimestamp(), "VcomPipeBroadcast::push_status() result =", result);
    if (result == 0) {
        LogLine(LogTimestamp(), "VcomPipeBroadcast::push_status() STARTUP = TRUE");
        startup_.store(true);
    } else {
        LogLine(LogTimestamp(), "VcomPipeBroadcast::push_status() STARTUP = FALSE");
        // Takes back an acceptance StartUp has not seen yet: 0 followed by 5 within one poll
        // period leaves it waiting.
        startup_.store(false);
    }
}

// The peer's start-up parameters are ignored: every request is answered with status 0 on this pipe
// first, then the repeat status goes to all.
void VcomPipeBroadcast::push_startup(std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint32_t)
{
    link_.push_status(type_, 0);
    link_.push_status_all(VCOM_MSG_REPEAT);
}

// --- common ----------------------------------------------------------------------

std::shared_ptr<VcomPipeCommon> VcomPipeCommon::create(const std::shared_ptr<VcomCore>& core)
{
    return make_vcom_pipe<VcomPipeCommon>(core);
}

VcomPipeCommon::VcomPipeCommon(LinkCallbacks callbacks, VcomTimeScale scale)
    : VcomPipe(VCOM_PIPE_PB_COMMON, std::move(callbacks), scale)
{
}

int VcomPipeCommon::GetEcrVer(PrAnswGetEcrVer_T& answer) { return GetData(answer, 1); }

// --- configuration -------------------------------------------------------------------

std::shared_ptr<VcomPipeCfg> VcomPipeCfg::create(const std::shared_ptr<VcomCore>& core)
{
    return make_vcom_pipe<VcomPipeCfg>(core);
}

VcomPipeCfg::VcomPipeCfg(LinkCallbacks callbacks, VcomTimeScale scale)
    : VcomPipe(VCOM_PIPE_PB_FILE_CFG, std::move(callbacks), scale)
{
}

int VcomPipeCfg::ReadConfig(ByteChunk& image) { return GetData(image, kConfig, ms(VcomTimes::kCfgReadExtension)); }
int VcomPipeCfg::ReadDateTime(ByteChunk& image) { return GetData(image, kDateTime, ms(VcomTimes::kCfgReadExtension)); }
int VcomPipeCfg::ReadGoods(ByteChunk& image) { return GetData(image, kGoods, ms(VcomTimes::kGoodsReadExtension)); }
int VcomPipeCfg::ReadSales(ByteChunk& image) { return GetData(image, kSales, ms(VcomTimes::kCfgReadExtension)); }

int VcomPipeCfg::WriteConfig(ByteChunk image)
{
    // Nothing is sent for a null or empty image; the caller gets the same code as for a time-out
    // and cannot tell the two apart.
    if (image.is_null() || image.len == 0)
        return kTimeout;
    return SendData(std::move(image), kConfig, ms(VcomTimes::kCfgWriteTimeout), ms(VcomTimes::kCfgWriteExtension));
}

int VcomPipeCfg::WriteDateTime(ByteChunk image)
{
    if (image.is_null() || image.len == 0)
        return kTimeout;
    return SendData(std::move(image), kDateTime, ms(VcomTimes::kCfgWriteTimeout), ms(VcomTimes::kCfgWriteExtension));
}

// Has its own time-out but shares the extension of the other writes; a null or empty image is
// passed on to SendData, not turned away here.
int VcomPipeCfg::WriteGoods(ByteChunk image)
{
    return SendData(std::move(image), kGoods, ms(VcomTimes::kGoodsWriteTimeout), ms(VcomTimes::kCfgWriteExtension));
}

// --- firmware ----------------------------------------------------------------------------

std::shared_ptr<VcomPipeFirmware> VcomPipeFirmware::create(const std::shared_ptr<VcomCore>& core)
{
    return make_vcom_pipe<VcomPipeFirmware>(core);
}

VcomPipeFirmware::VcomPipeFirmware(LinkCallbacks callbacks, VcomTimeScale scale)
    : VcomPipe(VCOM_PIPE_PRG_FIRMWARE, std::move(callbacks), scale)
{
}

int VcomPipeFirmware::SendCmd1(ByteChunk image)
{
    return SendData(std::move(image), 1, ms(VcomTimes::kFirmwareTimeout), ms(VcomTimes::kFirmwareExtension));
}

int VcomPipeFirmware::SendCmd2(ByteChunk image)
{
    return SendData(std::move(image), 2, ms(VcomTimes::kFirmwareTimeout), ms(VcomTimes::kFirmwareExtension));
}

}  // namespace lumo::trexch
