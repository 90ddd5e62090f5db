// The FR service layer against the emulator: texts, dates, versions, the
// fiscal sign of a document, sessions and printing a text block.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "devices/fr/FrServiceLayer.h"
#include "tests/emulators/fr/FrTlv.h"
#include "tests/emulators/fr/FrWire.h"
#include "tests/frholder/HolderFixture.h"

namespace frholder_test {
namespace {

using namespace lumo::trexch;
using tv::fremu::Bytes;
using tv::fremu::FaultPlan;
using tv::fremu::RegisterState;

// Each test gets its own holder and emulator from the base fixture and talks to the service layer
// through svc(). fr() is for calls made on FrServiceLayer itself; its unchecked cast relies on the
// holder having created exactly that kind of layer.
class FrService : public HolderOnEmulator {
protected:
    ServiceLayer& svc() { return *holder->serviceLayer(); }
    FrServiceLayer& fr() { return static_cast<FrServiceLayer&>(*holder->serviceLayer()); }

    // An op-87 answer carrying `items` (wire form) in a receipt container.
    void answerDocumentWith(const Bytes& items)
    {
        tv::fremu::Answer a;
        a.command = 0x53;
        a.data = tv::fremu::encodeTlv(3, items);
        // The fault replaces the emulator's own answer to command 0x53, so the call under test
        // must be the next one to send that command.
        emu.injectFault(FaultPlan(tv::fremu::Fault::Replace, 0x53, 1, tv::fremu::encodeAnswer(a)));
    }
};

TEST(FrServiceTexts, OwnTableThenSharedTableThenUnknown)
{
    // A null holder is enough here: looking up a text needs no device.
    FrServiceLayer svc(nullptr);
    EXPECT_EQ(svc.GetErrorText(-211), "Ошибка разбора TLV структуры");
    EXPECT_EQ(svc.GetErrorText(-219), "Неверная система налогообложения");
    EXPECT_EQ(svc.GetErrorText(-507), "Команда не реализована в данной ККТ");
    EXPECT_EQ(svc.GetErrorText(0), "Успешное выполнение команды");
    // A code found in neither table is still answered, with the number put into the text.
    EXPECT_EQ(svc.GetErrorText(14), "Неизвестная ошибка 14");
}

TEST(FrServiceTexts, FamilyLacksVcomServices)
{
    FrServiceLayer svc(nullptr);
    std::string base, text;
    // Calls the family does not support report -501 without touching the null holder, and this one
    // also fills the text. The last three checks differ: they expect a plain 0, so a caller cannot
    // tell those calls from successful ones by the result.
    EXPECT_EQ(svc.ReadEcrVersions(base, text), -501);
    EXPECT_EQ(text, "Неподдерживаемый тип протокола");
    EXPECT_EQ(svc.ConfigRead(true), -501);
    EXPECT_EQ(svc.UpdateFirmwareAsync(nullptr, 0), -501);
    EXPECT_EQ(svc.GetBaseVer(), 0);
    EXPECT_EQ(svc.CloseSession("x"), 0);
    EXPECT_EQ(svc.GetVerProto(), 0u);
}

TEST(FrServiceTexts, OpenSessionGivesAUtcStamp)
{
    FrServiceLayer svc(nullptr);
    ResetCheckResult rec;
    EXPECT_EQ(svc.OpenSession(rec), 0);
    // The stamp has the shape of six digits, a plus and three digits; regex_match demands that the
    // whole description fits, with nothing before or after.
    EXPECT_TRUE(std::regex_match(rec.description, std::regex(R"(\d{6}\+\d{3})"))) << rec.description;
}

struct CodePageCase {
    const char* name;
    const char* utf8;
    Bytes cp866;
};

// GoogleTest finds this by argument lookup and prints the case name in failures instead of a dump
// of the struct's bytes.
void PrintTo(const CodePageCase& c, std::ostream* os)
{
    *os << c.name;
}

class RegisterCodePage : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(RegisterCodePage, OneByteForEveryCharacter)
{
    const std::string out = utf8ToRegisterText(GetParam().utf8);
    EXPECT_EQ(Bytes(out.begin(), out.end()), GetParam().cp866);
}

// In code page 866 the lower-case letters are split: а to п take 0xA0 to 0xAF, but р to я take
// 0xE0 to 0xEF, which is why both п and р are tried. A character the page lacks becomes one '?'
// however many bytes it has in UTF-8, so the four-byte emoji gives one. In the malformed case the
// invalid 0xFF and the cut-off lead byte 0xD0 give one '?' each. Control bytes pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Texts, RegisterCodePage,
    ::testing::Values(CodePageCase{"Ascii", "AZ az 09", Bytes{'A', 'Z', ' ', 'a', 'z', ' ', '0', '9'}},
                      CodePageCase{"Russian", "АЯаяпрЁё", Bytes{0x80, 0x9F, 0xA0, 0xEF, 0xAF, 0xE0, 0xF0, 0xF1}},
                      CodePageCase{"Signs", "№°«»“”", Bytes{0xFC, 0xF8, '<', '>', '"', '"'}},
                      CodePageCase{"Missing", "€\xF0\x9F\x98\x80x", Bytes{'?', '?', 'x'}},
                      CodePageCase{"Malformed", "a\xFF\xD0", Bytes{'a', '?', '?'}},
                      CodePageCase{"Control", "\x1B\x69", Bytes{0x1B, 0x69}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrService, DateWithoutTimeIsMidnightOfThatDay)
{
    ResetCheckResult rec;
    ASSERT_EQ(svc().SetDateTime(rec, "2021-03-04"), 0);
    // The clock goes out as a 32-bit count of seconds, low byte first: 1614816000 is 0x60402300,
    // hence 00 23 40 60. It is 18690 whole days of 86400 s, so no time zone shift was applied.
    EXPECT_EQ(emu.state().written.at(11), (Bytes{0x00, 0x23, 0x40, 0x60})); // 1614816000
    EXPECT_EQ(rec.description, "Успешное выполнение команды");
    std::string text;
    ASSERT_EQ(svc().GetDateTime(rec, text), 0);
    EXPECT_EQ(text, "2021-03-04T00:00:00");
}

TEST_F(FrService, DateWrittenDayFirstIsRefused)
{
    ResetCheckResult rec;
    EXPECT_EQ(svc().SetDateTime(rec, "04.03.2021"), -202);
    EXPECT_EQ(rec.result, -202);
    EXPECT_EQ(rec.description, "Ошибка разбора даты/времени");
    // The journal holds no write command: the text is refused before the register's clock could be
    // changed.
    EXPECT_TRUE(emu.commands(0x57).empty());
}

TEST_F(FrService, RegisterRefusalOfTheClockCarriesItsText)
{
    // Parameter 11 is the clock. The register's own code 6 comes back as the result unchanged,
    // unlike the negative codes of the layer, and the caller's text is not overwritten.
    emu.failParameter(11, 6, 1);
    ResetCheckResult rec;
    std::string text = "kept";
    EXPECT_EQ(svc().GetDateTime(rec, text), 6);
    EXPECT_EQ(rec.description, "Текущее состояние ККТ не позволяет выполнить операцию.");
    EXPECT_EQ(text, "kept");
}

TEST_F(FrService, UnknownFfdByteLeavesTheVersion)
{
    // The value 4 has no version text, yet the call succeeds: kkt and total keep what the caller
    // passed in, while fn is still filled. Callers should therefore initialise their strings.
    emu.setParamOverride(214, 214, Bytes{4});
    std::string kkt = "as before", fn, total;
    ASSERT_EQ(svc().GetFfdVersions(kkt, fn, total), 0);
    EXPECT_EQ(kkt, "as before");
    EXPECT_EQ(total, "as before");
    EXPECT_EQ(fn, "1.1");
}

TEST_F(FrService, FfdVersionTexts)
{
    // The two bytes differ so that the source of total shows: it follows the register's version
    // (2, \"1.05\") and not the drive's (1, \"1.0\").
    emu.updateState([](RegisterState& s) {
        s.ffdKkt = 2;
        s.ffdFn = 1;
    });
    std::string kkt, fn, total;
    ASSERT_EQ(svc().GetFfdVersions(kkt, fn, total), 0);
    EXPECT_EQ(kkt, "1.05");
    EXPECT_EQ(total, "1.05");
    EXPECT_EQ(fn, "1.0");
}

TEST_F(FrService, FnInfoAndShiftStatus)
{
    openShift(emu, 3, 2);
    int number = 0, shift = 0, receipts = 0;
    std::string serial, time, opened;
    bool open = false;
    ASSERT_EQ(svc().GetFnInfo(number, serial, time), 0);
    const auto st = emu.state();
    EXPECT_EQ(number, static_cast<int>(st.lastDocumentNumber));
    EXPECT_EQ(serial, st.fnSerial);
    EXPECT_EQ(time, "2026-01-01T09:00:00");
    ASSERT_EQ(svc().GetShiftStatus(open, shift, opened, receipts), 0);
    EXPECT_TRUE(open);
    EXPECT_EQ(shift, 3);
    EXPECT_EQ(receipts, 2);
    EXPECT_EQ(opened, "2026-01-01T09:00:00");
}

TEST_F(FrService, ShortFnStatusIsAParseError)
{
    // One byte short: a full drive status takes 29 bytes. The number must stay at 7, so nothing is
    // stored from a record that fails to parse.
    emu.setParamOverride(200, 200, Bytes(28, 0));
    int number = 7;
    std::string time;
    EXPECT_EQ(svc().GetFnInfo(number, time), -204);
    EXPECT_EQ(number, 7);
}

TEST_F(FrService, FiscalSignOfAStoredDocument)
{
    C1ShiftRecord opening;
    ASSERT_EQ(h().c1_OpenShift(opening), 0);
    // Opening the shift sent operations of its own; with the journal cleared, what is found below
    // belongs to GetFnDocument alone.
    emu.clearJournal();
    const auto st = emu.state();
    std::string sign;
    ASSERT_EQ(svc().GetFnDocument(st.lastDocumentNumber, sign), 0);
    EXPECT_EQ(sign, std::to_string(st.documents.at(st.lastDocumentNumber).fiscalSign));
    const auto sent = emu.operations(87);
    ASSERT_EQ(sent.size(), 1u);
    // The request names the document by tag 1040, with the number as a four-byte value.
    EXPECT_EQ(sent[0].tlv.at(0).tag, 1040);
    EXPECT_EQ(sent[0].tlv.at(0).value.size(), 4u);
}

TEST_F(FrService, DocumentOfThreeItemsIsUnreadable)
{
    Bytes items;
    tv::fremu::appendTlv(items, 1040, tv::fremu::u32Value(2));
    tv::fremu::appendTlv(items, 1077, tv::fremu::u32Value(12345));
    tv::fremu::appendTlv(items, 1038, tv::fremu::u32Value(1));
    // The sign, tag 1077, is present, and still three items are refused. The next two tests add
    // 1042 as a fourth item, so their refusals have another cause.
    answerDocumentWith(items);
    std::string sign = "kept";
    EXPECT_EQ(svc().GetFnDocument(2, sign), -211);
    EXPECT_EQ(sign, "kept");
}

TEST_F(FrService, DocumentItemRunningPastTheEndIsUnreadable)
{
    Bytes items;
    tv::fremu::appendTlv(items, 1040, tv::fremu::u32Value(2));
    tv::fremu::appendTlv(items, 1077, tv::fremu::u32Value(12345));
    tv::fremu::appendTlv(items, 1038, tv::fremu::u32Value(1));
    tv::fremu::appendTlv(items, 1042, tv::fremu::u32Value(1));
    // Read low byte first, this is tag 0x0420 (1056) with length 0x0010. Four sound items, the
    // sign among them, stand before it, so the answer is refused for its broken tail even though
    // the sign could be read.
    items.insert(items.end(), {0x20, 0x04, 0x10, 0x00, 0x01}); // claims 16 bytes, has 1
    answerDocumentWith(items);
    std::string sign;
    EXPECT_EQ(svc().GetFnDocument(2, sign), -211);
}

TEST_F(FrService, SignWithAnotherLengthIsNotTheSign)
{
    Bytes items;
    tv::fremu::appendTlv(items, 1040, tv::fremu::u32Value(2));
    // Two bytes where the sign takes four; the other three items are sound, so the width alone
    // causes the refusal.
    tv::fremu::appendTlv(items, 1077, tv::fremu::u16Value(5));
    tv::fremu::appendTlv(items, 1038, tv::fremu::u32Value(1));
    tv::fremu::appendTlv(items, 1042, tv::fremu::u32Value(1));
    answerDocumentWith(items);
    std::string sign;
    EXPECT_EQ(svc().GetFnDocument(2, sign), -211);
}

TEST_F(FrService, ResetCheckCancelsWithAnEmptyList)
{
    ResetCheckResult rec;
    EXPECT_EQ(svc().ResetCheck(rec), 0);
    // Operation 0 is the cancel, and it must go out exactly once with no items.
    const auto sent = emu.operations(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].tlv.empty());
    EXPECT_EQ(rec.description, "Успешное выполнение команды");
}

TEST_F(FrService, PaperPrintSwitch)
{
    ASSERT_EQ(svc().SetPaperPrint(true), 0);
    // Parameter 16 has the opposite sense to the argument: printing on writes 0, printing off
    // writes 1, as two bytes with the low one first.
    EXPECT_EQ(emu.state().written.at(16), (Bytes{0, 0}));
    ASSERT_EQ(svc().SetPaperPrint(false), 0);
    EXPECT_EQ(emu.state().written.at(16), (Bytes{1, 0}));
}

TEST_F(FrService, TextBlockKeepsItsTailWhateverTheCharacters)
{
    // An escape sequence at the end (a cut command) must survive characters
    // the code page lacks in front of it.
    ASSERT_EQ(fr().PrintTextBlock("Тест €€ \x1B\x69", 0), 0);
    // The 18 bytes of UTF-8 shrink to 10 in the register's page, since each Cyrillic letter goes
    // from two bytes to one and each euro sign from three to one. A length taken from the wrong
    // form would cut or pad the tail, so the whole block is compared, up to its closing 0x00.
    const auto blocks = emu.state().printout.textBlocks;
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], (Bytes{0x92, 0xA5, 0xE1, 0xE2, ' ', '?', '?', ' ', 0x1B, 0x69, 0x00}));
}

} // namespace
} // namespace frholder_test
