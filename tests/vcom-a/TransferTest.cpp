// Goods-base and sales transfers and the firmware upload against the
// emulator: blocking and background forms, progress, break, sales files,
// and the refusals that send nothing.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/Settings.h"
#include "common/json/Reader.h"
#include "config/KkmCfg.h"
#include "tests/vcom-a/VcomaFixture.h"

namespace fs = std::filesystem;

namespace vcoma {
namespace {

using lumo::trexch::ByteImage;
using lumo::trexch::KkmCfg;
using vcomemu::Bytes;

// Serves both as the register's stored base for the reads and as the expected bytes after a write.
// The write test compares against it, so its JSON has to stay equal to the one here.
Bytes goodsImage()
{
    json::Value v;
    EXPECT_TRUE(json::read(R"({"base":[{"name":"x"}]})", v));
    ByteImage image;
    EXPECT_EQ(KkmCfg::JSONToGoods(v.getObject(), image, "0.6.1"), 0);
    // Copies just len bytes out, because the image is local and ends with this function.
    return Bytes(image.bytes(), image.bytes() + image.len);
}

// Adds to the base fixture an open holder whose versions are already read, a data folder for each
// test, and helpers to wait for the background worker and to script the sales journal.
class TransferTest : public VcomaTest {
protected:
    void SetUp() override
    {
        // A folder of its own made by mkdtemp: a name built from the test's
        // name would hold a '/' for parameterised tests and leave the parent
        // behind after the cleanup.
        std::string pattern = (fs::temp_directory_path() / "tv_vcoma_XXXXXX").string();
        // mkdtemp writes the real name over the X characters in place, so it needs the writable
        // buffer, and pattern holds the folder's path only after this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        appData_ = pattern;
        ::setenv("TILVARD_APPDATA", appData_.c_str(), 1);
        VcomaTest::SetUp();
        openHolder();
        // Reads the register's versions, which the goods and firmware checks compare against. A
        // test that needs them unknown has to build its own holder.
        ASSERT_EQ(holder_->CheckDevice(), 0);
    }
    void TearDown() override
    {
        // A worker still running keeps the layer; let it end first.
        waitEnded();
        VcomaTest::TearDown();
        // The folder goes last, after the worker and the holder have ended, so nothing can still
        // write into it. With the error code a failed removal doesn't throw out of the teardown.
        std::error_code ec;
        fs::remove_all(appData_, ec);
    }

    // Polls until the running transfer has ended; returns its result.
    int waitEnded()
    {
        // TearDown calls this too, and if SetUp stopped early there is no holder to ask.
        if (!holder_)
            return 0;
        int run = 0;
        std::uint8_t progress = 0, oper = 0;
        // Bounds the wait: after ten seconds the function returns the running state itself, 10 or
        // 11, so a hung transfer fails the caller's comparison instead of blocking the suite.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            // Polling isn't neutral: each call during an incoming transfer also moves the shown
            // progress on. Tests that check progress values therefore poll by themselves and call
            // this helper only afterwards.
            layer().AsyncProgress(run, progress, oper);
            // 10 and 11 mean the worker is still busy. Any other value is the final result, such
            // as 0, a register status or -4 after a break.
            if (run != 10 && run != 11)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline);
        return run;
    }

    std::vector<std::string> salesFiles()
    {
        std::vector<std::string> names;
        // A folder that doesn't exist yet gives an empty list through the error code instead of an
        // exception. The order of the names is unspecified, so callers may compare them but not
        // rely on which comes first.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(salesDirPath(), ec))
            names.push_back(e.path().filename().string());
        return names;
    }

    // The register hands out these sales chunks, then has no more.
    void salesChunks(std::vector<Bytes> chunks)
    {
        // The handler stays in the emulator after this function returns, so it holds the queue
        // through a shared pointer; a reference to the parameter would dangle.
        auto queue = std::make_shared<std::vector<Bytes>>(std::move(chunks));
        emu_.functions(10)->onReadOf(vcomemu::cmd::kSales, [queue](vcomemu::RegisterLink&) {
            // An empty queue answers "none" on every further read, which is how the layer learns
            // that the journal has ended.
            if (queue->empty())
                return vcomemu::ReadAnswer::none();
            Bytes next = queue->front();
            queue->erase(queue->begin());
            return vcomemu::ReadAnswer::with(next);
        });
    }

    fs::path appData_;
};

// Fetching doesn't start a read by itself: without an image from an earlier one it gives -503.
TEST_F(TransferTest, NoGoodsBaseBeforeARead)
{
    json::Value goods;
    EXPECT_EQ(layer().GetGoodsBaseJSONAsync(goods), -503);
}

TEST_F(TransferTest, GoodsBaseReadBlockingAndInTheBackground)
{
    emu_.setStore(vcomemu::cmd::kGoods, goodsImage());
    json::Value goods;
    EXPECT_EQ(layer().ReadGoodsBaseJSON(goods), 0);
    EXPECT_NE(goods.findFirst("base"), nullptr);

    // The 0 here says only that the worker has started; the outcome of the read comes from
    // waitEnded, and the image may be fetched only after that.
    EXPECT_EQ(layer().ReadGoodsBaseJSONAsync(), 0);
    EXPECT_EQ(waitEnded(), 0);
    json::Value again;
    EXPECT_EQ(layer().GetGoodsBaseJSONAsync(again), 0);
    EXPECT_EQ(again, goods);
    // The image stays for a second fetch.
    EXPECT_EQ(layer().GetGoodsBaseJSONAsync(again), 0);
}

TEST_F(TransferTest, IncomingTransferShowsStepsOfTwo)
{
    emu_.setStore(vcomemu::cmd::kGoods, goodsImage());
    vcomemu::Timing slow;
    // Slow blocks keep the transfer open during the three quick polls below, so each of them sees
    // state 10.
    slow.blockDelay = std::chrono::milliseconds(300);
    emu_.setTiming(slow);
    ASSERT_EQ(layer().ReadGoodsBaseJSONAsync(), 0);
    std::vector<int> shown;
    for (int i = 0; i < 3; ++i) {
        int run = 0;
        std::uint8_t progress = 0, oper = 0;
        layer().AsyncProgress(run, progress, oper);
        EXPECT_EQ(run, 10);
        EXPECT_EQ(oper, 1);
        shown.push_back(progress);
    }
    // The steps come from the number of polls, not from the bytes received: three calls in a row
    // show 2, 4 and 6 although the block is still delayed.
    EXPECT_EQ(shown, (std::vector<int>{2, 4, 6}));
    EXPECT_EQ(waitEnded(), 0);
}

TEST_F(TransferTest, ShownProgressStopsAt98)
{
    emu_.setStore(vcomemu::cmd::kGoods, goodsImage());
    vcomemu::Timing slow;
    // Long enough for all sixty polls to fall within the running transfer.
    slow.blockDelay = std::chrono::milliseconds(1500);
    emu_.setTiming(slow);
    ASSERT_EQ(layer().ReadGoodsBaseJSONAsync(), 0);
    std::uint8_t progress = 0;
    for (int i = 0; i < 60; ++i) {
        int run = 0;
        std::uint8_t oper = 0;
        // Cleared before each poll, because AsyncProgress can leave the value alone when nothing
        // runs; a stale 98 from an earlier round would otherwise pass. Sixty steps of two would
        // reach 120, and the limit is met at the 49th.
        progress = 0;
        layer().AsyncProgress(run, progress, oper);
    }
    EXPECT_EQ(progress, 98);
    // Ends the slow read now, so the teardown doesn't have to wait for its blocks.
    EXPECT_EQ(layer().BreakAsync(), 0);
}

TEST_F(TransferTest, BreakWithoutATransferSucceeds)
{
    EXPECT_EQ(layer().BreakAsync(), 0);
    int run = -1;
    // Values that show what a poll without a transfer writes: run and oper go to zero, while
    // progress keeps its 7.
    std::uint8_t progress = 7, oper = 9;
    EXPECT_EQ(layer().AsyncProgress(run, progress, oper), 0);
    EXPECT_EQ(run, 0);
    EXPECT_EQ(progress, 7);
    EXPECT_EQ(oper, 0);
}

TEST_F(TransferTest, BreakEndsTheGoodsRead)
{
    emu_.setStore(vcomemu::cmd::kGoods, goodsImage());
    vcomemu::Timing slow;
    slow.blockDelay = std::chrono::milliseconds(2000);
    emu_.setTiming(slow);
    ASSERT_EQ(layer().ReadGoodsBaseJSONAsync(), 0);
    // Gives the worker time to get into the read. The block comes only after two seconds, so the
    // break meets a transfer that is waiting for data.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(layer().BreakAsync(), 0);
    // -4 is the channel's code for an operation broken off by the host; the break itself returned
    // 0.
    EXPECT_EQ(waitEnded(), -4);
}

TEST_F(TransferTest, GoodsWriteNeedsTheSameBaseGeneration)
{
    auto v = fr2Version();
    // Differs from the 0x601 that fr2Version reports and SetUp has already read. Setting it in the
    // emulator isn't enough: the layer keeps the old value until a new holder runs CheckDevice.
    v.dataBaseVer = 0x10000;
    emu_.setVersion(v);
    // A fresh holder reads the new version block.
    holder_.reset();
    openHolder();
    ASSERT_EQ(holder_->CheckDevice(), 0);
    json::Value goods;
    ASSERT_TRUE(json::read(R"({"base":[]})", goods));
    EXPECT_EQ(layer().WriteGoodsBaseJSON(goods), -516);
}

TEST_F(TransferTest, GoodsWriteRunsInTheBackground)
{
    json::Value goods;
    ASSERT_TRUE(json::read(R"({"base":[{"name":"x"}]})", goods));
    // Despite the plain name this only starts the worker, so the store may be compared only after
    // waitEnded.
    EXPECT_EQ(layer().WriteGoodsBaseJSON(goods), 0);
    EXPECT_EQ(waitEnded(), 0);
    int run = 0;
    std::uint8_t progress = 0, oper = 0;
    // A poll after the end still names the last operation: 2 for the goods write, where the goods
    // read shows 1.
    layer().AsyncProgress(run, progress, oper);
    EXPECT_EQ(oper, 2);
    EXPECT_EQ(emu_.store(vcomemu::cmd::kGoods), goodsImage());
}

TEST_F(TransferTest, SalesChunksBecomeFilesWithDistinctNames)
{
    salesChunks({Bytes{1, 2, 3}, Bytes{4, 5}});
    EXPECT_EQ(layer().ReadSalesJSONAsync(), 0);
    EXPECT_EQ(waitEnded(), 0);
    const auto names = salesFiles();
    // Stops the test before the two names are indexed if a chunk was lost or overwrote the other's
    // file.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
    for (const auto& n : names)
        EXPECT_EQ(n.size(), 17u) << n;
}

TEST_F(TransferTest, BlockingSalesReadConvertsTheLastChunk)
{
    const Bytes chunk{9, 9, 9};
    salesChunks({chunk});
    json::Value sales;
    json::Object expected;
    // The expected code comes from the converter itself, so the test doesn't depend on whether
    // these three bytes form a valid journal. It checks only that the blocking read passes on the
    // result for this chunk.
    const int converted = KkmCfg::SalesBinToJSON(ByteImage::copy_of(chunk.data(), 3), expected);
    EXPECT_EQ(layer().ReadSalesJSON(sales), converted);
    EXPECT_EQ(salesFiles().size(), 1u);
}

TEST_F(TransferTest, EmptyJournalGivesTheReadResultUnlessFilesWait)
{
    salesChunks({});
    EXPECT_EQ(layer().ReadSalesJSONAsync(), 0);
    // 7 is the status of a read that found no data. It comes through only while the sales folder
    // is empty.
    EXPECT_EQ(waitEnded(), 7);
    json::Value sales;
    EXPECT_EQ(layer().GetSalesJSONAsync(sales), -517);

    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next read starts. A stream creates no folders, so the sales folder has to exist by now. With
    // a file waiting, the same empty journal ends with 0.
    std::ofstream(fs::path(salesDirPath()) / "20240101000000000") << "x";
    EXPECT_EQ(layer().ReadSalesJSONAsync(), 0);
    EXPECT_EQ(waitEnded(), 0);
    json::Value answer;
    EXPECT_EQ(layer().ClearSales(answer), 0);
    EXPECT_TRUE(salesFiles().empty());
    // Clearing removed the waiting file, so a fetch is refused again, as it was before the file
    // was placed.
    EXPECT_EQ(layer().GetSalesJSONAsync(sales), -517);
}

// --- firmware ----------------------------------------------------------------

std::shared_ptr<std::uint8_t[]> firmware(std::uint32_t size, std::uint32_t signature, std::uint32_t build)
{
    // The array starts zeroed, so all bytes except the signature and the build are zero.
    auto bytes = std::make_shared<std::uint8_t[]>(size);
    for (int i = 0; i < 4; ++i) {
        // Lowest byte first: 0x12AA5503 is stored as 03 55 AA 12. The signature takes bytes 0 to
        // 3, so an image needs at least four bytes.
        bytes[i] = static_cast<std::uint8_t>(signature >> (8 * i));
        // The build takes bytes 12 to 15; a shorter image has no room for it.
        if (size >= 16)
            bytes[12 + i] = static_cast<std::uint8_t>(build >> (8 * i));
    }
    return bytes;
}

struct FirmwareRow {
    std::uint32_t size;
    std::uint32_t signature;
    std::uint32_t build;
    int result;
};

// TransferTest already derives from the gtest Test class, so only the parameter interface is
// added; TestWithParam would bring in a second Test base.
class FirmwareTest : public TransferTest, public ::testing::WithParamInterface<FirmwareRow> {};

TEST_P(FirmwareTest, ChecksTheImageBeforeSending)
{
    const FirmwareRow& row = GetParam();
    EXPECT_EQ(layer().UpdateFirmwareAsync(firmware(row.size, row.signature, row.build), row.size), row.result);
    // An accepted image goes out twice, first under the check command and then under the write
    // command, so each list must hold one entry. A refused one must leave no trace in the
    // emulator.
    if (row.result == 0) {
        EXPECT_EQ(waitEnded(), 0);
        const auto state = emu_.state();
        ASSERT_EQ(state.firmwareCmd1.size(), 1u);
        ASSERT_EQ(state.firmwareCmd2.size(), 1u);
        EXPECT_EQ(state.firmwareCmd1[0].size(), row.size);
    } else {
        EXPECT_TRUE(emu_.state().firmwareCmd1.empty());
    }
}

// An image must be longer than 80 bytes: 80 is refused and 81 accepted. Three signatures pass,
// while 0x0355AA12, the first one with its bytes reversed, doesn't. Build 143 is refused where 142
// passes, so a good signature alone isn't enough.
INSTANTIATE_TEST_SUITE_P(Images, FirmwareTest,
                         ::testing::Values(FirmwareRow{80, 0x12AA5503, 142, -511},
                                           FirmwareRow{81, 0x12AA5503, 142, 0},
                                           FirmwareRow{200, 0xAA120355, 142, 0},
                                           FirmwareRow{200, 0x11AA4403, 142, 0},
                                           FirmwareRow{200, 0x0355AA12, 142, -511},
                                           FirmwareRow{200, 0x12AA5503, 143, -511}));

TEST_F(TransferTest, FirmwareBuildIsNotComparedBeforeTheVersionsAreKnown)
{
    holder_.reset();
    holder_ = std::make_shared<lumo::trexch::VelmHolder>(static_cast<int>(emu_.tcpPort()), "127.0.0.1", false, "",
                                                         "", kFast);
    ASSERT_TRUE(emu_.waitConnected(std::chrono::seconds(5)));
    // CheckDevice isn't called on this holder, so the layer has no build to compare with and takes
    // 999, which the holder made by SetUp would refuse.
    ASSERT_TRUE(holder_->RefreshDeviceInfo());
    EXPECT_EQ(layer().UpdateFirmwareAsync(firmware(100, 0x12AA5503, 999), 100), 0);
    EXPECT_EQ(waitEnded(), 0);
}

TEST_F(TransferTest, FailedCheckStageSkipsTheWriteAndBlocksTheNextUpload)
{
    // Status 5 arrives when the check stage has sent its data, and it becomes the result of the
    // whole upload.
    emu_.injectStatus(11, 5, 1, vcomemu::Trigger::TransferEnd);
    EXPECT_EQ(layer().UpdateFirmwareAsync(firmware(100, 0x12AA5503, 142), 100), 0);
    EXPECT_EQ(waitEnded(), 5);
    EXPECT_TRUE(emu_.state().firmwareCmd2.empty());
    // The same valid image is now refused at once with -512: the failed stage leaves a mark in the
    // layer that outlasts the transfer.
    EXPECT_EQ(layer().UpdateFirmwareAsync(firmware(100, 0x12AA5503, 142), 100), -512);
}

}  // namespace
}  // namespace vcoma
