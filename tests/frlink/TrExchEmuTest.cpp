// The frame engine and the serial port against the FR register emulator over
// a real pseudo-terminal: every wire case and every command.
#include <gtest/gtest.h>

#include <string>

#include "devices/fr/FrParams.h"
#include "devices/fr/TrExch.h"
#include "link/PortExchRS.h"
#include "tests/emulators/fr/FrEmulator.h"

namespace {

using namespace std::chrono_literals;
using lumo::trexch::FrAnswer;
using lumo::trexch::PortClock;
using lumo::trexch::PortExchRS;
using lumo::trexch::ThreadPushForward;
using lumo::trexch::TlvList;
using lumo::trexch::TrExch;
using tv::fremu::Bytes;
using tv::fremu::Fault;
using tv::fremu::FaultPlan;
using tv::fremu::JournalEntry;

// The port runs every span five times faster: the engine's 3000/10000 ms
// become 600/2000 ms, the 1 s after an STX 200 ms. Cases that shape the
// answer's timing run on production spans.
constexpr unsigned kScale = 5;
// Both go to the engine unscaled; the port's clock does the shortening.
constexpr int kT1 = 3000;
constexpr int kT2 = 10000;

// Joins the whole chain: the engine calls the arbiter, the arbiter the serial port, and the port
// talks to the emulator. Tests drive the engine and then compare its answer with the emulator's
// journal or state.
class FrlinkEmu : public ::testing::Test {
protected:
    // The emulator starts first, because open needs its device path.
    void SetUp() override
    {
        ASSERT_TRUE(emu.start());
        open(kScale);
    }
    // Rebuilds the client side only, so wire shapes and other settings already given to the
    // emulator stay in force.
    void open(unsigned scale)
    {
        // The engine was handed the shared arbiter, so it goes first; a reference left behind
        // could keep the port, and with it the lock on the line, alive.
        engine.reset();
        arbiter.reset();  // releases the line before it is opened again
        auto port = std::make_shared<PortExchRS>(emu.devicePath(), 115200, PortClock::scaled(scale));
        arbiter = std::make_shared<ThreadPushForward>(port);
        engine = std::make_unique<TrExch>(arbiter, true);
    }
    void TearDown() override
    {
        engine.reset();
        arbiter.reset();
        emu.stop();
    }

    // Keeps the journal's order, so index 0 is the reply to the first enquiry.
    std::vector<JournalEntry> enqReplies() const
    {
        std::vector<JournalEntry> out;
        for (const JournalEntry& e : emu.journal())
            if (e.kind == JournalEntry::EnqReply)
                out.push_back(e);
        return out;
    }

    tv::fremu::FrEmulator emu;
    std::shared_ptr<ThreadPushForward> arbiter;
    std::unique_ptr<TrExch> engine;
    FrAnswer answer;
};

TEST_F(FrlinkEmu, IdentityOverTheWire)
{
    ASSERT_EQ(engine->GetDeviceInfo(answer, kT1, kT2), 0);
    const auto sent = emu.commands(0x45);
    ASSERT_EQ(sent.size(), 1u);
    // 0x02 starts the frame, 0x03 0x00 is the length with its low byte first, 0x45 is the command
    // and the last two bytes are the CRC. The length 3 covers the command and the CRC.
    EXPECT_EQ(sent[0].raw, (Bytes{0x02, 0x03, 0x00, 0x45, 0xAD, 0x8D}));
    EXPECT_EQ(answer.serialNumber, "0123456789");
    EXPECT_EQ(answer.firstText, "ФР-Тест-Ф");
    EXPECT_EQ(answer.secondText, "ФН-1.1");
    EXPECT_EQ(answer.firmwareVersion, 307);
    EXPECT_EQ(answer.buildNumber, 42);
    EXPECT_EQ(answer.description, "Успешное выполнение команды.");
}

TEST_F(FrlinkEmu, IdentityTextsFillingTheirFields)
{
    tv::fremu::Identity id;
    id.serialNumber = "ABCDEFGHIJKLMNOPQRST";  // all 20 bytes, no NUL
    emu.setIdentity(id);
    emu.setQuirks({true, false});
    ASSERT_EQ(engine->GetDeviceInfo(answer, kT1, kT2), 0);
    // With no NUL to stop at, the field's width has to end the text; reading on would add bytes of
    // the next field.
    EXPECT_EQ(answer.serialNumber, "ABCDEFGHIJKLMNOPQRST");
}

TEST_F(FrlinkEmu, LeadingAcksAndChunkedAnswers)
{
    tv::fremu::WireShape shape;
    shape.leadingAcks = 3;
    shape.ackInterval = 5ms;
    shape.chunkSize = 7;
    shape.chunkInterval = 2ms;
    emu.setWireShape(shape);
    // The 5 ms and 2 ms gaps are real time on the emulator's side, so the port runs unscaled to
    // keep its time-outs in proportion.
    open(1);
    EXPECT_EQ(engine->GetDeviceInfo(answer, kT1, kT2), 0);
    EXPECT_EQ(answer.serialNumber, "0123456789");
}

TEST_F(FrlinkEmu, EnquiriesAreAnsweredAndTheCommandIsNotResent)
{
    tv::fremu::WireShape shape;
    shape.enqStatuses = {0x00, 0x08, 0x20};
    emu.setWireShape(shape);
    ASSERT_EQ(engine->GetDeviceInfo(answer, kT1, kT2), 0);
    // The enquiries prolong the wait for the answer but must not make the engine send the command
    // a second time.
    EXPECT_EQ(emu.commands(0x45).size(), 1u);
    const auto replies = enqReplies();
    ASSERT_EQ(replies.size(), 3u);
    // Status 0x00 is answered with 0x04, while 0x08 and 0x20 both get 0x01.
    EXPECT_EQ(replies[0].raw, Bytes{0x04});
    EXPECT_EQ(replies[1].raw, Bytes{0x01});
    EXPECT_EQ(replies[2].raw, Bytes{0x01});
}

TEST_F(FrlinkEmu, EnquiryWhoseStatusByteLags)
{
    tv::fremu::WireShape shape;
    shape.enqStatuses = {0x08};
    shape.enqStatusDelay = 20ms;
    emu.setWireShape(shape);
    open(1);
    ASSERT_EQ(engine->GetDeviceInfo(answer, kT1, kT2), 0);
    const auto replies = enqReplies();
    ASSERT_EQ(replies.size(), 1u);
    // 0x01 shows that the engine waited for the late status byte 0x08; treating it as zero would
    // have given 0x04.
    EXPECT_EQ(replies[0].raw, Bytes{0x01});
}

struct FaultCase {
    const char* name;
    Fault fault;
    int result;
    const char* description;
};

TEST_F(FrlinkEmu, WireFaults)
{
    // Noise ahead of the start byte is the one fault to be skipped over, so it ends in 0. A wrong
    // echo, a short frame and a tiny length have codes of their own, and the other four share the
    // read error -2.
    const FaultCase cases[] = {
        {"bad crc", Fault::BadCrc, -2, "Произошла ошибка чтения."},
        {"wrong echo", Fault::WrongEcho, -5, "Ответ пришел с другой командой."},
        {"short frame", Fault::ShortFrame, -3, "Не получен пакет минимально-требуемой длины."},
        {"tiny length", Fault::TinyLength, -4, "Не хватило размера буфера при общении с ФР."},
        {"noise before stx", Fault::NoiseBeforeStx, 0, "Успешное выполнение команды."},
        {"stall after stx", Fault::StallAfterStx, -2, "Произошла ошибка чтения."},
        {"truncated", Fault::Truncated, -2, "Произошла ошибка чтения."},
        {"silence", Fault::Silence, -2, "Произошла ошибка чтения."},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes any plan left from the previous case, so each row meets its own fault only.
        emu.clearFaults();
        emu.injectFault(FaultPlan(c.fault, 0x52));
        // A new object for each case, so a description cannot be left over from the one before.
        FrAnswer a;
        EXPECT_EQ(engine->FeedAndCut(2, 1, a, kT1, kT2), c.result);
        EXPECT_EQ(a.description, c.description);
        // The link recovers: the next command goes through.
        FrAnswer next;
        // The same command again: it succeeds only if the fault is used up and no remains of the
        // bad answer are taken for the new one.
        EXPECT_EQ(engine->FeedAndCut(1, 0, next, kT1, kT2), 0);
    }
}

TEST_F(FrlinkEmu, EnquiryFloodEndsAtTheReadDeadline)
{
    emu.injectFault(FaultPlan(Fault::EnqFlood, 0x45));
    // Answering enquiries must not push the deadline back without end, or this call would not
    // return.
    EXPECT_EQ(engine->GetDeviceInfo(answer, kT1, kT2), -2);
    EXPECT_FALSE(enqReplies().empty());
}

struct CodeCase {
    // Sixteen bits, since codes such as 259 do not fit in one byte.
    uint16_t code;
    const char* description;
};

TEST_F(FrlinkEmu, RegisterResultCodes)
{
    // Code 40 has no text of its own and falls back to a general message that contains the number.
    const CodeCase cases[] = {
        {14, "Неверная контрольная сумма команды."},
        {30, "Смена открыта"},
        {40, "Неизвестная ошибка 40"},
        {259, "Ошибка ФН."},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.code);
        emu.clearFaults();
        emu.failCommand(0x45, c.code, 1);
        FrAnswer a;
        EXPECT_EQ(engine->GetDeviceInfo(a, kT1, kT2), c.code);
        EXPECT_EQ(a.description, c.description);
        // A refused command must not leave identity fields in the answer.
        EXPECT_TRUE(a.serialNumber.empty());
    }
}

TEST_F(FrlinkEmu, DrawerFeedAndBarcodeCommands)
{
    // The values are chosen with the top bit set to show that it is dropped: 0xFF arrives as 0x7F
    // and 0x85 as 0x05, and the 0x83 lines of the feed below arrive as 3.
    ASSERT_EQ(engine->OpenDrawer(1, 0xFF, 0x85, 1, answer, kT1, kT2), 0);
    ASSERT_EQ(engine->FeedAndCut(0x83, 1, answer, kT1, kT2), 0);
    ASSERT_EQ(engine->PrintBarcode(1, "12345678", answer, kT1, kT2), 0);
    ASSERT_EQ(engine->PrintBarcode(0, "123", answer, kT1, kT2), 0);
    ASSERT_EQ(engine->PrintBarcode(5, "ignored", answer, kT1, kT2), 0);
    const std::string qr(300, 'q');
    ASSERT_EQ(engine->PrintBarcode(4, qr, answer, kT1, kT2), 0);

    const auto st = emu.state();
    ASSERT_EQ(st.printout.drawers.size(), 1u);
    EXPECT_EQ(st.printout.drawers[0].number, 1);
    EXPECT_EQ(st.printout.drawers[0].time1, 0x7F);
    EXPECT_EQ(st.printout.drawers[0].time2, 0x05);
    EXPECT_EQ(st.printout.drawers[0].flag, 1);
    ASSERT_EQ(st.printout.feeds.size(), 1u);
    EXPECT_EQ(st.printout.feeds[0].lines, 3);
    ASSERT_EQ(st.printout.barcodes.size(), 4u);
    EXPECT_EQ(st.printout.barcodes[0].kind, 1);
    // For kind 1 the eighth digit is not sent, while the three digits of kind 0 below arrive
    // unchanged.
    EXPECT_EQ(st.printout.barcodes[0].data, (Bytes{'1', '2', '3', '4', '5', '6', '7'}));
    EXPECT_EQ(st.printout.barcodes[1].data, (Bytes{'1', '2', '3'}));
    EXPECT_EQ(st.printout.barcodes[2].kind, 5);
    EXPECT_TRUE(st.printout.barcodes[2].data.empty());
    // The 300 characters are cut to 256, and the call still succeeds.
    EXPECT_EQ(st.printout.barcodes[3].data.size(), 256u);
    // Kind 5 is the kind alone.
    EXPECT_EQ(emu.commands(0xA0)[2].payload, (Bytes{0x05, 0x00}));
}

TEST_F(FrlinkEmu, ParametersAreWrittenAndRead)
{
    // The value's type decides its width on the wire, so the braces matter: uint16_t takes two
    // bytes and uint32_t four.
    ASSERT_EQ(engine->WriteParam(uint16_t{16}, uint16_t{0}, answer, kT1, kT2), 0);
    ASSERT_EQ(engine->WriteParam(uint16_t{11}, uint32_t{1767300000}, answer, kT1, kT2), 0);
    auto st = emu.state();
    EXPECT_EQ(st.paperPrint, 0);
    EXPECT_EQ(st.clock, 1767300000u);
    // Tag 16, length 2 and value 0, each as two bytes with the low one first.
    EXPECT_EQ(emu.commands(0x57)[0].payload, (Bytes{16, 0, 2, 0, 0, 0}));
    // Six bytes of framing, two of tag, two of length and four of value.
    EXPECT_EQ(emu.commands(0x57)[1].raw.size(), 14u);

    ASSERT_EQ(engine->ReadParamTlv(answer, 11, 10011), 0);
    EXPECT_EQ(answer.tlv.type, lumo::trexch::TlvTypeUnixTime);
    // 1767300000 lies 74400 s after midnight UTC, which is 20:40:00, so the text is formatted
    // without a time zone shift.
    EXPECT_EQ(lumo::trexch::FormatUnixTime(answer.tlv), "2026-01-01T20:40:00");

    ASSERT_EQ(engine->ReadParamTlv(answer, 200, 10200), 0);
    lumo::trexch::FnStatus fn;
    // The parsers report whether the data could be read, so the fields are looked at only after
    // this holds.
    ASSERT_TRUE(lumo::trexch::ParseFnStatus(answer.tlv.data(), answer.tlv.len_value(), fn));
    EXPECT_EQ(fn.phase, 3);
    EXPECT_EQ(fn.fnSerialNumber, "9999078902001234");

    // Changed on the emulator between two reads, so the values checked below have to come from a
    // new exchange.
    emu.setShift(true, 12, 1767258000, 4);
    ASSERT_EQ(engine->ReadParamTlv(answer, 206, 10206), 0);
    lumo::trexch::ShiftStatus shift;
    ASSERT_TRUE(lumo::trexch::ParseShiftStatus(answer.tlv.data(), answer.tlv.len_value(), shift));
    EXPECT_TRUE(shift.open());
    EXPECT_EQ(shift.number, 12);
    EXPECT_EQ(shift.receiptCount, 4);

    ASSERT_EQ(engine->ReadParamTlv(answer, 201, 10201), 0);
    lumo::trexch::RegistrationInfo reg;
    ASSERT_TRUE(lumo::trexch::ParseRegistrationInfo(answer.tlv.data(), answer.tlv.len_value(), reg));
    EXPECT_EQ(reg.inn, "7700000000");

    ASSERT_EQ(engine->ReadParam(207, answer, kT1, kT2), 0);
    EXPECT_EQ(lumo::trexch::TlvText(answer.tlv), "ООО \"Тест\"");
}

TEST_F(FrlinkEmu, ParameterAnswerWithAnotherTag)
{
    emu.setParamOverride(200, 201, Bytes(44, 0));
    // The register's reply is well formed but carries tag 201 where 200 was asked for. The tag
    // 0x7FFF below ends in -102 instead, so the two cases are told apart.
    EXPECT_EQ(engine->ReadParamTlv(answer, 200, 10200), -107);
    EXPECT_EQ(answer.description, "Тег TLV структуры не соответствует ожидаемому.");
    emu.setParamOverride(200, 0x7FFF, Bytes(4, 0));
    EXPECT_EQ(engine->ReadParamTlv(answer, 200, 10200), -102);
}

TEST_F(FrlinkEmu, TlvOperationsChangeTheRegister)
{
    TlvList list;
    list.addString(1021, "Кассир Иванов");
    ASSERT_EQ(engine->SendTlvCommand(2, list, answer, kT1, kT2), 0);
    EXPECT_TRUE(emu.state().shift.open);
    const auto ops = emu.operations(2);
    ASSERT_EQ(ops.size(), 1u);
    // Checked first, because the search for a tag makes sense only in a list the emulator could
    // parse.
    ASSERT_TRUE(ops[0].tlvOk);
    const tv::fremu::TlvNode* cashier = tv::fremu::findTag(ops[0].tlv, 1021);
    ASSERT_NE(cashier, nullptr);
    EXPECT_EQ(cashier->text(), "Кассир Иванов");

    // Read back the document the shift opening made.
    const uint32_t number = emu.state().lastDocumentNumber;
    TlvList query;
    // The four bytes are taken in the host's order, which puts the low byte first on a
    // little-endian machine.
    query.addBytes(1040, reinterpret_cast<const uint8_t*>(&number), 4);
    ASSERT_EQ(engine->SendTlvCommand(87, query, answer, kT1, kT2), 0);
    EXPECT_EQ(answer.tlv.tag_value, 2);  // the shift-opening document
    EXPECT_GT(answer.tlv.len_value(), 0);

    // An empty list is the operation code and a zero size.
    ASSERT_EQ(engine->SendTlvCommand(0, TlvList{}, answer, kT1, kT2), 0);
    // Two bytes of operation code and two of size, all zero here; back() picks the latest
    // operation.
    EXPECT_EQ(emu.operations(0).back().payload, (Bytes{0, 0, 0, 0}));
}

TEST_F(FrlinkEmu, LargestTlvListIsSentAndOneByteMoreIsRefused)
{
    // 58 elements of 328 value bytes (332 on the wire) and one of 233:
    // exactly 19493 bytes.
    auto build = [](size_t lastValue) {
        TlvList list;
        const std::vector<uint8_t> value(328, 0x5A);
        for (int i = 0; i < 58; ++i)
            list.addBytes(1084, value.data(), value.size());
        // The rest is split into pieces of at most 328 bytes, each with its own 4-byte header. The
        // size sums below count one such header, so they hold for a rest of 1 to 328 bytes.
        size_t left = lastValue;
        while (left > 0) {
            const size_t n = std::min<size_t>(left, 328);
            list.addBytes(1084, value.data(), n);
            left -= n;
        }
        return list;
    };
    // 58 * 332 is 19256, and with the last header of 4 that leaves 233 value bytes.
    TlvList fits = build(19493 - 58 * 332 - 4);
    ASSERT_EQ(fits.wireSize(), 19493u);
    EXPECT_EQ(engine->SendTlvCommand(80, fits, answer, kT1, kT2), 0);
    const auto sent = emu.operations(80);
    ASSERT_EQ(sent.size(), 1u);
    // The 19493 bytes of the list, four for operation code and size, and six of framing.
    EXPECT_EQ(sent[0].raw.size(), 19503u);

    // 234 value bytes in the last element, still a single piece, so the total grows by exactly
    // one.
    TlvList over = build(19493 - 58 * 332 - 4 + 1);
    ASSERT_EQ(over.wireSize(), 19494u);
    // Emptied so that anything found later must come from the refused call.
    emu.clearJournal();
    EXPECT_EQ(engine->SendTlvCommand(80, over, answer, kT1, kT2), -4);
    EXPECT_EQ(answer.description, "Не хватило размера буфера при общении с ФР.");
    // Gives bytes sent by mistake time to reach the emulator before the journal is checked.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(emu.journal().empty());
}

TEST_F(FrlinkEmu, DataBlocksCarryEveryByteUnchanged)
{
    // The literal has 13 characters, so a count of 14 takes in its terminating NUL; with the one
    // appended, the block is 15 bytes and ends in two zeros. The bytes 0x02, 0x05 and 0x06 also
    // have a meaning in the protocol and must pass as plain data here.
    const std::string text = std::string("A\x03\x0A\x0D\x11\x13\x02\x05\x06 \x8A\x8A\x8C", 14) + std::string(1, '\0');
    ASSERT_EQ(engine->SendDataBlock(text, answer, 1, kT1, kT2), 0);
    const auto st = emu.state();
    ASSERT_EQ(st.printout.textBlocks.size(), 1u);
    EXPECT_EQ(st.printout.textBlocks[0], Bytes(text.begin(), text.end()));

    const std::vector<uint8_t> ofdAnswer(40, 0x13);
    // The argument after the answer picks the target: 0 adds to the OFD answers, while 1 above
    // printed a text block.
    ASSERT_EQ(engine->SendDataBlock(ofdAnswer.data(), 40, answer, 0, kT1, kT2), 0);
    EXPECT_EQ(emu.state().ofd.answers.back(), ofdAnswer);

    const std::vector<uint8_t> tooLong(19493, 0x20);
    emu.clearJournal();
    EXPECT_EQ(engine->SendDataBlock(tooLong.data(), 19493, answer, 1, kT1, kT2), -4);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(emu.journal().empty());
    // One byte fewer from the same buffer is accepted, which fixes the limit for a data block at
    // 19492.
    ASSERT_EQ(engine->SendDataBlock(tooLong.data(), 19492, answer, 1, kT1, kT2), 0);
}

TEST_F(FrlinkEmu, OfdMessageIsFetched)
{
    // Includes 0x02, 0x05 and 0x06, so control codes inside an answer must not be taken for the
    // start of a frame, an enquiry or an acknowledgement.
    const Bytes message{0xDE, 0xAD, 0x02, 0x06, 0x05, 0xBE, 0xEF, 0x03};
    emu.queueOfdMessage(message);
    ASSERT_EQ(engine->GetOfdMessage(answer, kT1, kT2), 0);
    EXPECT_EQ(answer.ofdMessage, message);
    // The OFD's answer confirms it; the next message is shorter than the
    // 18 data bytes an answer must have, and is refused.
    emu.queueOfdMessage(Bytes(7, 0x30));
    const std::vector<uint8_t> ofdAnswer(30, 0x01);
    ASSERT_EQ(engine->SendDataBlock(ofdAnswer.data(), 30, answer, 0, kT1, kT2), 0);
    EXPECT_EQ(engine->GetOfdMessage(answer, kT1, kT2), -106);
}

TEST_F(FrlinkEmu, OfdSideEngineSharesThePort)
{
    // The false makes this engine the sub side of the same arbiter. The fixture's main engine is
    // idle, so the call gets the port; during a main call it would be refused.
    TrExch sub(arbiter, false);
    FrAnswer a;
    ASSERT_EQ(sub.ReadParam(61, a, kT1, kT2), 0);
    EXPECT_EQ(lumo::trexch::TlvText(a.tlv), "127.0.0.1");
    // The sub command has let go of the port, so it is free for either side again.
    EXPECT_TRUE(arbiter->PortIsValid(500));
}

}  // namespace
