// The goods-base, progress, sales and version commands through the
// dispatcher to a Vcom holder and its real service layer, against the Vcom
// register emulator over loopback TCP.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/json/Value.h"
#include "config/KkmCfg.h"
#include "tests/gsv/GsvTestSupport.h"
#include "tests/vcom-a/VcomaFixture.h"

namespace gsvtest {
namespace {

using lumo::trexch::ByteImage;
using lumo::trexch::Holder;
using lumo::trexch::KkmCfg;

// A bare array, so each use wraps it in a "base" member. The read test and the write test share
// it.
constexpr const char* kGoodsList = R"([{"code":12,"name":"Сахар","price":8900,"undivided":false}])";

// Every holder the service asks for is the fixture's, already connected.
class FixtureFamily final : public tilvard::HolderFamily {
public:
    // Port and settings are ignored, so the "/dev/fake0" in the harness's request opens nothing
    // and the session works on the fixture's holder.
    explicit FixtureFamily(std::shared_ptr<Holder> holder) : holder_(std::move(holder)) {}
    std::shared_ptr<Holder> makeSerial(const std::string&, int, bool, const std::string&,
                                       const std::string&) const override
    {
        return holder_;
    }

private:
    std::shared_ptr<Holder> holder_;
};

// Converts the list to the binary form a register stores. A failed conversion throws, so no test
// goes on with a half-built image.
ByteImage goodsImage()
{
    const json::Value list = parse(std::string(R"({"base":)") + kGoodsList + "}");
    ByteImage image;
    if (KkmCfg::JSONToGoods(list.getObject(), image, "0.6.1") != 0)
        throw std::runtime_error("goods list does not convert");
    return image;
}

class VcomEndToEnd : public vcoma::VcomaTest {
protected:
    void SetUp() override
    {
        // The order matters: the base fixture comes first, then the holder is opened and checked,
        // and only then does a session start on it.
        VcomaTest::SetUp();
        openHolder();
        ASSERT_EQ(holder_->CheckDevice(), 0);
        h_ = std::make_unique<Harness>(std::make_shared<FixtureFamily>(holder_));
        h_->open(R"("userNumber":1,"userPassword":"30")");
    }
    void TearDown() override
    {
        // A transfer still running holds the layer; let it end first.
        pollUntilEnded();
        // The harness goes first, so the server gives up its share of the holder before the base
        // fixture is taken down.
        h_.reset();
        VcomaTest::TearDown();
    }

    // The last progress answer once the transfer no longer runs.
    std::string pollUntilEnded()
    {
        // After ten seconds the last answer is returned even if it still says running, so a stuck
        // transfer fails a comparison instead of hanging the program. An answer without
        // "opStatus", such as result 999, ends the loop at once, which lets TearDown call this
        // when no transfer was started.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::string answer;
        do {
            answer = h_->command("getProgress");
            if (answer.find(R"("opStatus":-1)") == std::string::npos)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline);
        return answer;
    }

    std::unique_ptr<Harness> h_;
};

TEST_F(VcomEndToEnd, NoTransferYet)
{
    EXPECT_EQ(h_->command("getProgress"), R"({"result":999,"description":"Нет выполняемой операции"})");
    EXPECT_EQ(h_->command("getGoodsBase"),
              R"({"result":4503,"description":"Нет запрошенной ранее асинхронно БД"})");
    // Breaking with nothing under way counts as success.
    EXPECT_EQ(h_->command("breakOperation"), R"({"result":0})");
}

TEST_F(VcomEndToEnd, BaseVersions)
{
    EXPECT_EQ(h_->command("getBaseVer"), R"({"result":0,"kktBaseVer":"0.6.1","driverBaseVer":"0.6.1"})");
}

TEST_F(VcomEndToEnd, RegisterVersions)
{
    const json::Value a = parse(h_->command("GetEcrVer"));
    ASSERT_EQ(a.findFirst("result")->getInt64(), 0) << compact(a);
    EXPECT_EQ(a.findFirst("description"), nullptr);
    // The base version comes as a number here, 0x601, while getBaseVer gives the text "0.6.1".
    EXPECT_EQ(a.findFirst("kktBaseVer")->getInt64(), 0x601);
    const char* order[] = {"result", "verProto", "model", "fwVer", "fwBuildDateTime", "fwBuild",
                           "local", "codePage", "kktBaseVer", "kktNum"};
    // The size is asserted first, so the loop cannot index past the end and an additional member
    // fails the test.
    ASSERT_EQ(a.getObject().size(), std::size(order));
    for (std::size_t i = 0; i < std::size(order); ++i)
        EXPECT_EQ(a.getObject()[i].first, order[i]);
}

TEST_F(VcomEndToEnd, GoodsBaseReadThenFetched)
{
    const ByteImage image = goodsImage();
    // The emulator has to hold the goods before the read starts; the end pointer limits the copy
    // to the image's `len` bytes.
    emu_.setStore(vcomemu::cmd::kGoods, vcomemu::Bytes(image.bytes(), image.bytes() + image.len));
    ASSERT_EQ(h_->command("readGoodsBase"), R"({"result":0})");
    const std::string finished = R"({"result":0,"cmdRefer":"readGoodsBase","progress":100,"opStatus":0})";
    EXPECT_EQ(pollUntilEnded(), finished);
    EXPECT_EQ(h_->command("getProgress"), finished);

    // The expected answer is made from the same image with the same converter, so this checks the
    // transfer and not the conversion. "result" is pushed last because the compared text depends
    // on member order.
    json::Value expected = json::Value::object();
    ASSERT_EQ(KkmCfg::GoodsToJSON(image, *expected.objectPtr()), 0);
    expected.push("result", 0);
    EXPECT_EQ(h_->command("getGoodsBase"), compact(expected));
}

// A read that the register ends with a link status (7: it holds no goods
// base) is reported ended with that code and its text, not as running.
TEST_F(VcomEndToEnd, GoodsBaseReadEndedByAStatus)
{
    // Nothing was put in the emulator's store. The command is still accepted with 0, and the
    // failure shows only in later polls.
    ASSERT_EQ(h_->command("readGoodsBase"), R"({"result":0})");
    const json::Value ended = parse(pollUntilEnded());
    // Asserted, not expected, because the next line dereferences the pointer.
    ASSERT_NE(ended.findFirst("opStatus"), nullptr) << compact(ended);
    EXPECT_EQ(ended.findFirst("opStatus")->getInt64(), 7) << compact(ended);
    ASSERT_NE(ended.findFirst("description", json::Kind::String), nullptr) << compact(ended);
    EXPECT_EQ(ended.findFirst("description")->getString(), holder_->serviceLayer()->GetErrorText(7));
    // Asking again gives the same ending, so a failed end is kept just as a finished one is.
    EXPECT_EQ(h_->command("getProgress"), compact(ended));
}

TEST_F(VcomEndToEnd, GoodsBaseWritten)
{
    // Result 0 only means that the write was started; its outcome comes from polling.
    ASSERT_EQ(h_->command("writeGoodsBase", std::string(R"("baseVer":"0.6.1","base":)") + kGoodsList),
              R"({"result":0})");
    EXPECT_EQ(pollUntilEnded(), R"({"result":0,"cmdRefer":"writeGoodsBase","progress":100,"opStatus":0})");
}

TEST_F(VcomEndToEnd, SalesBeforeAnyRead)
{
    // Clearing works without an earlier read, whereas fetching needs one.
    EXPECT_EQ(h_->command("ClearSales"), R"({"result":0})");
    EXPECT_EQ(h_->command("GetSales"),
              R"({"result":4517,"description":"Нет запрошенных ранее асинхронно продаж"})");
}

} // namespace
} // namespace gsvtest
