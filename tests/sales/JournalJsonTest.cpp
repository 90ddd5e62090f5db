// Sales JSON: one image in memory (KkmCfg::SalesBinToJSON) and every file of
// the sales folder (KkmCfg::SalesToJSON), keys and order checked on the
// compact text.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/Settings.h"
#include "config/KkmCfg.h"
#include "config/KkmSales.h"
#include "tests/sales/JournalOracle.h"

namespace {

using lumo::trexch::KkmCfg;
using namespace salestest;
namespace fs = std::filesystem;

// One shift with four checks: a sale with one goods item carrying every
// optional record, an annulled correction, a type-11 correction without
// basis and a document type that has no check type.
const char* kShiftImage = R"PY(
stream = (A0(11, 'Петров', '123', D, T)
  + A1() + A5('Хлеб') + B3(1, 5, b'\x01code', b'abc') + B8('U1') + B0(-5, '', '')
  + B7('030', '01.02.2024', '12345', 'val') + B9('031', 'bad', 'n', 'v')
  + A2(7, 1, 11, 1000, 2500, 1, 3, 4, 1, 2, 33, 2500) + A9(1, 300) + A6(2, 'Покупатель')
  + AC(2, 2500, 1, 1, D, T, 123456789, 12)
  + A1('доп', 'Сидоров', '') + A6(1, 'a@b.ru') + A4(1, '', D, T) + AC(7, 0, 0, 0, D, T, 5, 13)
  + A1() + A6(5, '7707083893') + AC(11, 0, 1, 3, D, T, 6, 14)
  + A1() + A2(8, 0, 0, 5, 1000, 0, 0, 1, 1, 1, 0, 5) + AC(5, 5, 3, 4, D, T, 7, 15))
out = hdr(close_doc=20, close=(2024, 3, 14, 21, 5), sign=777, cashier='Иванова') + data(stream)
)PY";

// Ends with a comma so that the shifts member can follow directly. Both conversion styles begin
// with these members in this order.
const std::string kIdentity =
    R"("kktRegNum":"0000000001012345","kktNum":"00106700001234","ownerInn":"7700000000","ffd":"1.2",)"
    R"("salesVer":"0.3.1","programDate":"2024-03-15T00:00:00",)";

// Expected text of the shift in kShiftImage. The two styles differ in two places: the files style
// adds uin to the goods item and leaves out an empty causeDocNum, while the single-image style
// does the reverse.
std::string shiftJson(bool filesStyle)
{
    const std::string dt = R"("dateTime":"2024-03-14T10:20:30",)";
    // Several values are derived from the records. Cash is what remains of the total after the
    // other payments: 2500 less 300 is 2200. A quantity of 2500 is shown as 25000. The excise
    // amount -5 appears as an unsigned 64-bit number, 2^64 - 5. The tax system is the stored value
    // less one, so a stored 0 shows as 2^64 - 1. The date 'bad' cannot be parsed, and its docDate
    // member is left out.
    return R"({"fnNum":"9999078900001234","num":5,"open":{"dateTime":"2024-03-14T10:20:30","fiscalDocNum":11,)"
           R"("cashierInfo":{"cashierName":"Петров","cashierINN":"123"}},"checks":[)"
           R"({"checkType":1,"buyerInfo":{"buyerName":"Покупатель"},"taxSystem":0,)" + dt +
           R"("fiscalDocNum":12,"fiscalSign":"123456789","num":1,"total":2500,"payment":{"cash":2200,"ecash":300},)"
           R"("goods":[{"code":7,"productName":"Хлеб","qty":25000,"section":2,"taxCode":5,"price":1000,)"
           R"("productTypeCode":4,"paymentFormCode":4,"taxSum":33,"sum":2500,"measureUnit":11,)"
           R"("exciseAmount":18446744073709551611,"industryAttribute":[)"
           R"({"idFOIV":"030","docDate":"2024-02-01T00:00:00","docNum":"12345","value":"val"},)"
           R"({"idFOIV":"031","docNum":"n","value":"v"}],)"
           R"("mcInfo":{"mcGoodsID":"AWNvZGU=","mcType":5,"crc":8578,"mcCheckResultRaw":1,)"
           R"("part":{"numerator":1,"denominator":3}})" +
           std::string(filesStyle ? R"(,"uin":"U1")" : "") + "}]}," +
           R"({"annulled":true,"checkType":4,"correctionInfo":{"correctionType":1,"causeDocDate":"2024-03-14T10:20:30")" +
           std::string(filesStyle ? "" : R"(,"causeDocNum":"")") +
           R"(},"cashierInfo":{"cashierName":"Сидоров"},"additionalProps":"доп","sendCheckTo":"a@b.ru",)"
           R"("taxSystem":18446744073709551615,)" + dt +
           R"("fiscalDocNum":13,"fiscalSign":"5","num":0,"total":0,"payment":{},"goods":[]},)"
           R"({"checkType":4,"buyerInfo":{"buyerINN":"7707083893"},"taxSystem":0,)" + dt +
           R"("fiscalDocNum":14,"fiscalSign":"6","num":3,"total":0,"payment":{},"goods":[]},)"
           R"({"checkType":0,"taxSystem":2,)" + dt +
           R"("fiscalDocNum":15,"fiscalSign":"7","num":4,"total":5,"payment":{"cash":5},"goods":[)"
           R"({"code":8,"productName":"","qty":10000,"section":1,"taxCode":5,"price":5,"productTypeCode":1,)"
           R"("paymentFormCode":1,"taxSum":0,"sum":5}]}],)"
           R"("close":{"dateTime":"2024-03-14T21:05:00","fiscalDocNum":20,"fiscalSign":"777",)"
           R"("cashierInfo":{"cashierName":"Иванова"}}})";
}

std::string binJson(const std::string& image, int* result = nullptr)
{
    json::Object out;
    const int r = KkmCfg::SalesBinToJSON(imageOf(image), out);
    if (result)
        *result = r;
    // The text is returned whatever the result, so a test can see that a refused image left the
    // object empty.
    return compact(out);
}

TEST(SalesJson, OneImageWithEveryMember)
{
    EXPECT_EQ(binJson(pyJournal(kShiftImage)), "{" + kIdentity + R"("shifts":[)" + shiftJson(false) + "]}");
}

TEST(SalesJson, IdentityTexts)
{
    struct Row {
        const char* hdr;
        const char* ffd;
        const char* ver;
        const char* date;
    };
    // Shift number 0 gives an empty shifts list, which leaves only the identity to compare.
    // Versions print all three parts, each from its own byte, so 0x3FF is 0.3.255. Format numbers
    // 0 and 5 have no name and read as unknown. Program dates are day first and checked against
    // the calendar: 29.02.2024 is accepted, while 31.02.2024 and plain words give an empty text.
    const Row rows[] = {
        {"ffd=0, ver=0x400", "unknown", "0.4.0", "2024-03-15T00:00:00"},
        {"ffd=5, ver=0x3FF, progdate='31.02.2024'", "unknown", "0.3.255", ""},
        {"ffd=1, ver=0, progdate='soon'", "1.0", "0.0.0", ""},
        {"ffd=2, progdate='1.2.2023'", "1.05", "0.3.1", "2023-02-01T00:00:00"},
        {"ffd=3, progdate='29.02.2024'", "1.1", "0.3.1", "2024-02-29T00:00:00"},
    };
    for (const auto& r : rows) {
        int result = 1;
        const std::string json = binJson(pyJournal(std::string("out = hdr(shift=0, ") + r.hdr + ")"), &result);
        ASSERT_EQ(result, 0) << r.hdr;
        // The four members are searched as one piece, which also checks that they are adjacent and
        // in this order.
        EXPECT_NE(json.find(std::string(R"("ffd":")") + r.ffd + R"(","salesVer":")" + r.ver +
                            R"(","programDate":")" + r.date + R"(","shifts":[]})"),
                  std::string::npos)
            << json;
    }
}

TEST(SalesJson, MarkingInfoOnlyWithCodeBytes)
{
    // A B3 record comes before the A2 record of the item it belongs to. The first one has check
    // bytes but no code and adds nothing. The second has the code 'X', which is WA== in base64,
    // and its empty check bytes leave out the crc member, while a check result of 0 is still
    // shown.
    const std::string json = binJson(pyJournal(
        "out = hdr() + data(A1() + B3(2, 1, b'', b'abc') + A2(1, 1, 0, 1, 1, 2, 0, 1, 1, 1, 0, 1)"
        " + B3(0, 3, b'X', b'') + A2(2, 1, 0, 1, 1, 0, 0, 1, 1, 1, 0, 1) + AC(2, 1, 1, 1, D, T, 1, 2))"));
    EXPECT_NE(json.find(R"("mcInfo":{"mcGoodsID":"WA==","mcType":3,"mcCheckResultRaw":0}})"), std::string::npos)
        << json;
    // The first and last match coincide, so only one of the two items has the member.
    EXPECT_EQ(json.find("mcInfo"), json.rfind("mcInfo"));
}

TEST(SalesJson, RefusedImagesAddNothing)
{
    // No bytes, a cut header, a version above 0x400 and data without a header all give the same -2
    // here. The folder conversion reports a newer version with a code of its own.
    const char* bodies[] = {"out = b''", "out = hdr()[:200]", "out = hdr(ver=0x401)", "out = data(A9(1, 1))"};
    for (const char* body : bodies) {
        int result = 1;
        EXPECT_EQ(binJson(pyJournal(body), &result), "{}") << body;
        EXPECT_EQ(result, -2) << body;
    }
}

// ---------------------------------------------------------------------------
// The sales folder.

class SalesFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs that run at the same time apart. Anything left by an
        // earlier run with the same id is removed first.
        root_ = fs::temp_directory_path() / ("tv_sales_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
        ::setenv("TILVARD_APPDATA", root_.c_str(), 1);
        // Asked for only after the variable is set, so that the path is resolved with the
        // temporary root and not with the real application data.
        dir_ = salesDirPath();
        ASSERT_FALSE(dir_.empty());
        fs::create_directories(dir_);
    }
    // GoogleTest calls this even when SetUp or the test body has failed, so the variable and the
    // temporary tree do not leak into later tests.
    void TearDown() override
    {
        ::unsetenv("TILVARD_APPDATA");
        fs::remove_all(root_);
    }

    void put(const std::string& name, const std::string& bytes)
    {
        // The temporary stream is destroyed at the end of the statement, so the file is flushed
        // and closed before a conversion opens it.
        std::ofstream(fs::path(dir_) / name, std::ios::binary) << bytes;
    }

    // The file names in the order the folder lists them.
    std::vector<std::string> listed() const
    {
        // The order of directory_iterator is unspecified, so a test that depends on it has to ask
        // for it instead of assuming names are sorted.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.is_regular_file())
                names.push_back(e.path().filename().string());
        return names;
    }

    static std::string run(int* result)
    {
        json::Object out;
        *result = KkmCfg::SalesToJSON(out);
        return compact(out);
    }

    fs::path root_;
    // The folder that SalesToJSON reads, set in SetUp from salesDirPath().
    std::string dir_;
};

TEST_F(SalesFolder, EmptyOrMissingFolder)
{
    int r = 0;
    EXPECT_EQ(run(&r), "{}");
    EXPECT_EQ(r, -517);
    // A subfolder and a file of 100 bytes are passed over without an error, so the folder still
    // counts as empty. A missing folder gives the same -517.
    fs::create_directories(fs::path(dir_) / "sub");
    put("short", std::string(100, 'x'));
    EXPECT_EQ(run(&r), "{}");
    EXPECT_EQ(r, -517);
    fs::remove_all(dir_);
    EXPECT_EQ(run(&r), "{}");
    EXPECT_EQ(r, -517);
}

TEST_F(SalesFolder, FilesStyleShowsUinAndOmitsEmptyCauseDocNum)
{
    put("20240314212000123", pyJournal(kShiftImage));
    // The short file and the directory have names like that of a real journal, which shows that
    // they are skipped for what they are and not for their names.
    put("20240314212000124", std::string(100, 'x'));
    fs::create_directories(fs::path(dir_) / "20240314212000125");
    int r = 1;
    EXPECT_EQ(run(&r), "{" + kIdentity + R"("shifts":[)" + shiftJson(true) + "]}");
    EXPECT_EQ(r, 0);
}

TEST_F(SalesFolder, TwoFilesInFolderOrderWithTheLastIdentity)
{
    put("a", pyJournal("out = hdr(shift=1, reg='A')"));
    put("b", pyJournal("out = hdr(shift=2, reg='B')"));
    const auto names = listed();
    ASSERT_EQ(names.size(), 2u);
    // Shift 1 belongs to "a" and shift 2 to "b", so the expected order follows from the listing.
    // Shifts are appended file by file, while each file overwrites the identity, which leaves that
    // of the last one.
    const std::string first = names[0] == "a" ? "1" : "2";
    const std::string second = names[0] == "a" ? "2" : "1";
    const std::string lastReg = names[1] == "a" ? "A" : "B";
    int r = 1;
    const std::string json = run(&r);
    ASSERT_EQ(r, 0);
    // A match at position 0 means the text starts with this member.
    EXPECT_EQ(json.rfind(R"({"kktRegNum":")" + lastReg + "\"", 0), 0u) << json;
    EXPECT_LT(json.find(R"("num":)" + first + ","), json.find(R"("num":)" + second + ",")) << json;
}

TEST_F(SalesFolder, FailuresEndTheConversion)
{
    struct Row {
        const char* name;
        std::string bad;
        int result;
    };
    // Unlike files that are too short, these stop the conversion. A format above 0x400 gives -519;
    // a damaged block or an unknown record gives -518. The second row flips one bit of the header
    // and leaves its checksum as it was.
    const std::vector<Row> rows = {
        {"newer journal format", pyJournal("out = hdr(ver=0x401)"), -519},
        {"wrong block CRC", pyJournal("h = bytearray(hdr()); h[3] ^= 1; out = bytes(h)"), -518},
        {"unknown record type", pyJournal("out = hdr() + data(plain(0xAB, 4))"), -518},
    };
    for (const auto& row : rows) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        put("good", pyJournal("out = hdr()"));
        put("bad", row.bad);
        int r = 1;
        // The good file may be listed before or after the bad one. In either case the result must
        // be empty, so shifts already read are not handed out.
        EXPECT_EQ(run(&r), "{}") << row.name;
        EXPECT_EQ(r, row.result) << row.name;
    }
}

TEST(SalesDocs, AppendsShiftObjects)
{
    // The shift is built by hand and keeps its defaults except for the members set here, which
    // shows what the writer does without any image. Document type 8 is a correction of check type
    // 6.
    lumo::trexch::KkmSales::Shift s;
    s.num = 3;
    s.checks.emplace_back();
    s.checks.back().docType = 8;
    s.checks.back().causeDocNum = "";
    // The element already in the array must stay in front, since the call appends.
    json::Array out{json::Value(1)};
    EXPECT_EQ(KkmCfg::SalesDocsToJSON({s}, out), 0);
    // Missing dates and signs are written as empty texts, and open and close are present even when
    // nothing was filled in. The empty causeDocNum is omitted, as in the files style, and a tax
    // system of 0 again shows as 2^64 - 1.
    EXPECT_EQ(json::writeCompact(json::Value(out)),
              R"([1,{"fnNum":"","num":3,"open":{"dateTime":"","fiscalDocNum":0},"checks":[{"checkType":6,)"
              R"("correctionInfo":{"correctionType":255,"causeDocDate":""},"taxSystem":18446744073709551615,)"
              R"("dateTime":"","fiscalDocNum":0,"fiscalSign":"","num":0,"total":0,"payment":{},"goods":[]}],)"
              R"("close":{"dateTime":"","fiscalDocNum":0,"fiscalSign":""}}])");
}

}  // namespace
