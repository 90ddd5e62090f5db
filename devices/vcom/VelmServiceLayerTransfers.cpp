// VelmServiceLayer: goods-base and sales transfers over the configuration
// pipe, blocking or on a detached worker, with their progress and break.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/Encoding.h"
#include "common/FileWrite.h"
#include "common/Logger.h"
#include "common/Settings.h"
#include "devices/vcom/VelmServiceLayer.h"
#include "devices/vcom/VelmServiceLayerState.h"
#include "link/VcomServicePipes.h"

namespace fs = std::filesystem;

namespace lumo::trexch {

namespace {

// Moves the goods base, the sales journal and firmware between service and register, either on the
// caller's thread or on a detached worker running the same command method. The shared state is
// run_, which holds the pipe type while a transfer runs and its result code afterwards, and oper_,
// which names the kind of transfer. An asynchronous caller starts a transfer, polls AsyncProgress
// until run is no longer a pipe type, then for a read fetches the data with GetGoodsBaseJSONAsync
// or GetSalesJSONAsync. Images read are kept under imageMutex_, while sales chunks are also stored
// as files in the sales folder.
constexpr std::uint16_t kCfgPipe = VcomPipe::VCOM_PIPE_PB_FILE_CFG;
// The goods-base version this service writes; WriteGoodsBaseJSON compares the register's own
// version with it.
constexpr const char* kServiceBaseVer = "0.6.1";
constexpr std::int32_t kFakeStep = 2;
constexpr std::int32_t kFakeCeiling = 100;

// run_ may hold a result code instead of a pipe type, so a value is checked against this list
// before it is given to the core. 0 is on the list, which is why AsyncProgress also asks whether a
// transfer is running.
bool isPipeType(std::int32_t type)
{
    switch (type) {
    case 0: case 1: case 10: case 11: case 20: case 30: case 50: case 60: case 70: case 80: case 90: case 100:
        return true;
    default:
        return false;
    }
}

// "%Y%m%d%H%M%S" of the local time and three digits of a monotonic clock's
// milliseconds, so that two chunks written within one second differ.
std::string salesFileName()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills the tm given to it, whereas localtime would use a static one shared by all
    // threads.
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::high_resolution_clock::now().time_since_epoch())
                        .count() %
                    1000;
    char name[48];
    // The stamp has 14 digits and the milliseconds are padded to three, so 7 becomes "007" and the
    // name has 17 characters.
    std::snprintf(name, sizeof name, "%s%03d", stamp, static_cast<int>(ms));
    return name;
}

// The same name within the same millisecond would overwrite a chunk: wait
// for the next one.
std::string freshSalesPath(const fs::path& folder)
{
    for (;;) {
        const fs::path path = folder / salesFileName();
        std::error_code ec;
        // If the check itself fails, exists returns false and the path is taken as free, so an
        // unreadable folder cannot keep the loop going.
        if (!fs::exists(path, ec))
            return path.string();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool folderHasEntries(const fs::path& folder)
{
    std::error_code ec;
    // A missing folder stops at the first test. is_empty returns false on an error, which would
    // read as "has entries", so ec has to be checked last.
    return fs::exists(folder, ec) && !fs::is_empty(folder, ec) && !ec;
}

}  // namespace

template <class Work>
void VelmServiceLayer::StartWorker(Work work)
{
    // The worker owns a share of the layer, so the layer outlives the detached thread even if all
    // other owners let go. This needs a layer held by a shared_ptr; otherwise shared_from_this
    // throws.
    auto self = std::static_pointer_cast<VelmServiceLayer>(shared_from_this());
    std::thread([self, work = std::move(work)]() mutable {
        // Nothing may leave the thread: a failure becomes the transfer's result.
        try {
            work(*self);
        } catch (const std::exception& e) {
            LogLine(LogTimestamp(), "VelmServiceLayer worker Exception is", e.what());
            // Without this run_ would keep the pipe type, and every later poll would report a
            // transfer still running.
            self->run_.exchange(SvcUnknown);
        } catch (...) {
            self->run_.exchange(SvcUnknown);
        }
    }).detach();
}

ByteImage VelmServiceLayer::goodsImage()
{
    // The lock covers only taking the image; callers convert their own ByteImage without holding
    // up a worker that is storing a new one.
    std::lock_guard<std::mutex> lock(imageMutex_);
    return goodsImage_;
}

ByteImage VelmServiceLayer::salesImage()
{
    std::lock_guard<std::mutex> lock(imageMutex_);
    return salesImage_;
}

// --- goods base -----------------------------------------------------------

int VelmServiceLayer::ReadGoodsCmd()
{
    // Set here as well as in the asynchronous start, because the blocking read enters at this
    // point.
    run_.exchange(kCfgPipe);
    oper_.exchange(kGoodsRead);
    ScopedPipe<VcomPipeCfg> pipe(core_);
    ByteImage image;
    const int link = pipe([&](VcomPipeCfg& p) { return p.ReadGoods(image); });
    // A failed or refused read that brought nothing leaves the image of the previous read in
    // place.
    if (!imageIsEmpty(image)) {
        std::lock_guard<std::mutex> lock(imageMutex_);
        goodsImage_ = image;
    }
    // Published after the image is stored, so a poll that sees the end of the transfer can already
    // fetch the goods.
    run_.exchange(link);
    return link;
}

int VelmServiceLayer::WriteGoodsCmd(ByteImage image)
{
    run_.exchange(kCfgPipe);
    oper_.exchange(kGoodsWrite);
    ScopedPipe<VcomPipeCfg> pipe(core_);
    // Writing leaves goodsImage_ alone: it stays what was last read, not what was last sent.
    const int link = pipe([&](VcomPipeCfg& p) { return p.WriteGoods(image); });
    run_.exchange(link);
    return link;
}

int VelmServiceLayer::ReadGoodsBaseJSON(json::Value& goods)
{
    const int read = ReadGoodsCmd();
    LogLine(LogTimestamp(), "VelmServiceLayer::ReadGoodsBaseJSON() ReadGoods result = ", read);
    // On a failed read the caller's value is not touched; from the next line on it is replaced,
    // even if the conversion then fails.
    if (read != 0)
        return read;
    goods = json::Value::object();
    const int r = KkmCfg::GoodsToJSON(goodsImage(), *goods.objectPtr());
    LogLine(LogTimestamp(), "VelmServiceLayer::ReadGoodsBaseJSON() GoodsToJSON result = ", r);
    return r;
}

int VelmServiceLayer::ReadGoodsBaseJSONAsync()
{
    // The worker announces itself at once, so a progress poll that comes
    // before its thread runs already sees a transfer.
    run_.exchange(kCfgPipe);
    oper_.exchange(kGoodsRead);
    StartWorker([](VelmServiceLayer& self) { self.ReadGoodsCmd(); });
    // Restarts the made-up progress, so the first poll shows 2 and the second 4 as long as the
    // link itself reports 0.
    fakeProgress_ = 0;
    fakeStep_ = kFakeStep;
    return SvcOk;
}

int VelmServiceLayer::GetGoodsBaseJSONAsync(json::Value& goods)
{
    const ByteImage image = goodsImage();
    // Only a missing image is refused; whether a read is still running is for the caller to learn
    // from AsyncProgress first.
    if (imageIsEmpty(image))
        return SvcNoAsyncBase;
    goods = json::Value::object();
    const int r = KkmCfg::GoodsToJSON(image, *goods.objectPtr());
    LogLine(LogTimestamp(), "VelmServiceLayer::GetGoodsBaseJSONAsync() GoodsToJSON result = ", r);
    return r;
}

int VelmServiceLayer::WriteGoodsBaseJSON(json::Value goods)
{
    const std::uint32_t service = KkmCfg::BaseVerFromStr(kServiceBaseVer);
    // The parts above the low 16 bits must be equal. A register at 0x010000 has 1 there against
    // the 0 of "0.6.1" and is refused before anything is converted.
    if ((baseVer_ >> 16) != (service >> 16))
        return SvcBaseVersionMismatch;
    // The older of the two versions is written, so neither side meets a newer layout: a register
    // at 0x000100 with a service at 0x000601 gets "0.1.0".
    const std::uint32_t version = std::min(baseVer_, service);
    ByteImage image;
    // Converted on the calling thread, so bad JSON is answered at once, with run_ and oper_ still
    // untouched.
    const int r = KkmCfg::JSONToGoods(goods.getObject(), image, KkmCfg::BaseVerToStr(version));
    LogLine(LogTimestamp(), "VelmServiceLayer::WriteGoodsBaseJSON() JSONToGoods result = ", r);
    if (r != 0)
        return r;
    run_.exchange(kCfgPipe);
    oper_.exchange(kGoodsWrite);
    StartWorker([image](VelmServiceLayer& self) { self.WriteGoodsCmd(image); });
    LogLine(LogTimestamp(), "VelmServiceLayer::WriteGoodsBaseJSON() SaveConfig result = ", 0);
    // Means only that the worker was started; the outcome of the write reaches the caller through
    // run in AsyncProgress.
    return SvcOk;
}

// --- sales journal ------------------------------------------------------------

int VelmServiceLayer::ReadSalesCmd()
{
    // Chunks are added to the sales folder, which this method does not empty; ClearSales does
    // that.
    run_.exchange(kCfgPipe);
    oper_.exchange(kSalesRead);
    const fs::path folder = salesDirPath();
    int link = 0;
    {
        // The inner scope unregisters the pipe before the result is published, so whoever sees the
        // transfer ended finds the pipe free.
        ScopedPipe<VcomPipeCfg> pipe(core_);
        try {
            std::error_code ec;
            fs::create_directories(folder, ec);
            for (;;) {
                ByteImage chunk;
                link = pipe([&](VcomPipeCfg& p) { return p.ReadSales(chunk); });
                // A failed read leaves the last chunk in place: it is the
                // one the blocking read converts.
                if (!imageIsEmpty(chunk)) {
                    std::lock_guard<std::mutex> lock(imageMutex_);
                    salesImage_ = chunk;
                }
                // A nonzero link code is the normal way out of the loop. After three stored chunks
                // and a refused fourth read the result is SvcOk; if the first read is refused and
                // the folder is empty, the result is that link code.
                if (link != 0)
                    break;
                const std::string path = freshSalesPath(folder);
                // Whole or not at all: a torn journal file would read as a
                // shorter journal.
                const std::string_view bytes = chunk.len != 0 && chunk.bytes()
                    ? std::string_view(reinterpret_cast<const char*>(chunk.bytes()), chunk.len)
                    : std::string_view();
                std::string error;
                if (!filewrite::writeWholeFile(path, bytes, &error))
                    LogLine(LogTimestamp(), "VelmServiceLayer::ReadSalesCmd() ERROR write file ", path, " ", error);
            }
        } catch (const std::exception& e) {
            LogLine(LogTimestamp(), "VelmServiceLayer::ReadSalesCmd() Exception is ", cp1251ToUtf8(e.what()));
        }
    }
    // The register ends the journal with a refused read; what was stored
    // before counts as the journal.
    const int result = folderHasEntries(folder) ? SvcOk : link;
    run_.exchange(result);
    return result;
}

int VelmServiceLayer::ReadSalesJSON(json::Value& sales)
{
    const int read = ReadSalesCmd();
    LogLine(LogTimestamp(), "VelmServiceLayer::ReadSalesJSON() ReadSales result = ", read);
    // The refusal that ends a journal has already become SvcOk, so this stops only a read that
    // left no entries in the folder.
    if (read != 0)
        return read;
    sales = json::Value::object();
    const int r = KkmCfg::SalesBinToJSON(salesImage(), *sales.objectPtr());
    LogLine(LogTimestamp(), "VelmServiceLayer::ReadSalesJSON() SalesToJSON result = ", r);
    return r;
}

int VelmServiceLayer::ReadSalesJSONAsync()
{
    run_.exchange(kCfgPipe);
    oper_.exchange(kSalesRead);
    StartWorker([](VelmServiceLayer& self) { self.ReadSalesCmd(); });
    fakeProgress_ = 0;
    fakeStep_ = kFakeStep;
    return SvcOk;
}

int VelmServiceLayer::GetSalesJSONAsync(json::Value& sales)
{
    try {
        bool any = false;
        std::error_code ec;
        // With ec a missing folder gives an empty range, not an exception. Errors while stepping
        // or asking for the file type can still throw, and the catch below turns them into "no
        // sales".
        for (const auto& entry : fs::directory_iterator(salesDirPath(), ec))
            if (entry.is_regular_file())
                any = true;
        // Only regular files count here; a folder holding nothing but subfolders is treated as
        // empty.
        if (!any)
            return SvcNoAsyncSales;
        sales = json::Value::object();
        const int r = KkmCfg::SalesToJSON(*sales.objectPtr());
        LogLine(LogTimestamp(), "VelmServiceLayer::GetSalesJSONAsync() SalesToJSON result = ", r);
        return r;
    } catch (const std::exception& e) {
        LogLine(LogTimestamp(), "VelmServiceLayer::GetSalesJSONAsync() Exception is ", e.what());
        return SvcNoAsyncSales;
    }
}

int VelmServiceLayer::ClearSales(json::Value&)
{
    std::error_code ec;
    // A missing folder gives an empty range, so clearing twice is no error.
    for (const auto& entry : fs::directory_iterator(salesDirPath(), ec)) {
        // Takes subfolders with their contents; the sales folder itself stays.
        fs::remove_all(entry.path(), ec);
        if (ec) {
            LogLine(LogTimestamp(), "VelmServiceLayer::ClearSales() ERROR exp ", ec.message());
            break;
        }
    }
    return SvcOk;
}

// --- progress and break ---------------------------------------------------------

int VelmServiceLayer::BreakAsync()
{
    // Only asks the core to stop. run_ is left to the worker, which stores the link code once its
    // call returns.
    return core_->stop_async() ? SvcOk : SvcUnknown;
}

int VelmServiceLayer::AsyncProgress(int& run, std::uint8_t& progress, std::uint8_t& operation)
{
    // Read once, so that the decisions below agree with the value the caller gets even if the
    // worker ends meanwhile.
    run = run_.load();
    // An ended transfer keeps its progress where the caller set it, like a
    // failed one: only a running worker moves it.
    const bool running = AsyncRunning(run);
    if (running && isPipeType(run & 0xFFFF))
        core_->async_progress(static_cast<std::uint16_t>(run & 0xFFFF), progress);
    LogLine(LogTimestamp(), "VelmServiceLayer::AsyncProgress() run=", run);
    LogLine(LogTimestamp(), "VelmServiceLayer::AsyncProgress() progress=", static_cast<int>(progress));
    // oper_ is not cleared at the end, so the caller can still tell which transfer a final result
    // belongs to.
    operation = oper_.load();
    const bool incoming = operation == kGoodsRead || operation == kSalesRead;
    if (running && incoming && progress == 0) {
        // The link cannot measure an incoming transfer: show steady steps.
        LogLine(LogTimestamp(), "VelmServiceLayer::AsyncProgress() fake_progress=", fakeProgress_);
        LogLine(LogTimestamp(), "VelmServiceLayer::AsyncProgress() fake_step=", fakeStep_);
        // Grows only while the sum stays below 100: 96 becomes 98, and then 98 + 2 is refused, so
        // a waiting transfer stays at 98 and never looks finished.
        if (fakeProgress_ + fakeStep_ < kFakeCeiling)
            fakeProgress_ += fakeStep_;
        progress = static_cast<std::uint8_t>(fakeProgress_);
    }
    // Says that the poll worked; the transfer's own outcome is in run.
    return SvcOk;
}

bool VelmServiceLayer::AsyncRunning(int run) const
{
    // While a transfer is under way run_ holds one of these two types; any other value is an end
    // code or the idle 0.
    return run == kCfgPipe || run == VcomPipe::VCOM_PIPE_PRG_FIRMWARE;
}

// --- firmware ------------------------------------------------------------------

namespace {

constexpr std::uint32_t kFirmwareMinSize = 81;
constexpr std::uint32_t kFirmwareSignatures[] = {0x12AA5503, 0xAA120355, 0x11AA4403};

std::uint32_t le32(const std::uint8_t* p)
{
    // Each byte is widened before the shift, since a byte promoted to int and shifted by 24 could
    // reach the sign bit. The bytes 03 55 AA 12 give 0x12AA5503.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

int VelmServiceLayer::UpdateFirmwareAsync(std::shared_ptr<std::uint8_t[]> bytes, std::uint32_t size)
{
    // Accepted only while run_ is 0, so an upload does not begin beside a running transfer.
    if (run_.load() != 0)
        return SvcAsyncRunning;
    // Must come before the reads below, which take bytes 0 to 3 and 12 to 15 of the image.
    if (!bytes || size < kFirmwareMinSize)
        return SvcBadFirmwareFile;
    const std::uint32_t signature = le32(bytes.get());
    if (std::find(std::begin(kFirmwareSignatures), std::end(kFirmwareSignatures), signature) ==
        std::end(kFirmwareSignatures))
        return SvcBadFirmwareFile;
    // The number at offset 12 has to equal the build number cached from the register; with none
    // cached yet this check is left out.
    if (fwBuild_ != 0 && fwBuild_ != le32(bytes.get() + 12))
        return SvcBadFirmwareFile;
    // Claimed before the thread starts, so a second upload right after this
    // one is refused instead of competing for the firmware pipe.
    run_.exchange(VcomPipe::VCOM_PIPE_PRG_FIRMWARE);
    // bytes is empty after the move, so every check that reads it has to stand above.
    ByteImage image(std::move(bytes), size);
    StartWorker([image](VelmServiceLayer& self) { self.UpdateFirmwareCmd(image); });
    return SvcOk;
}

int VelmServiceLayer::UpdateFirmwareCmd(ByteImage image)
{
    run_.exchange(VcomPipe::VCOM_PIPE_PRG_FIRMWARE);
    ScopedPipe<VcomPipeFirmware> pipe(core_);
    oper_.exchange(kFirmware1);
    int link = pipe([&](VcomPipeFirmware& p) { return p.SendCmd1(image); });
    // The second command goes out over the same registered pipe and only after the first gave 0;
    // oper_ lets a poll tell the two stages apart.
    if (link == 0) {
        oper_.exchange(kFirmware2);
        link = pipe([&](VcomPipeFirmware& p) { return p.SendCmd2(image); });
    }
    // run_ keeps the firmware type across both stages, so a poll between them does not see an end.
    run_.exchange(link);
    return link;
}

}  // namespace lumo::trexch
