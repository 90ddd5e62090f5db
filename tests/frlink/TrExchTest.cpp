// The frame engine against a scripted port: exact bytes, exact time.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "devices/fr/TrExch.h"
#include "tests/frlink/ScriptedPort.h"

namespace {

using namespace std::chrono_literals;
using frlinktest::answerFrame;
using frlinktest::Bytes;
using frlinktest::concat;
using lumo::trexch::FrAnswer;
using lumo::trexch::ThreadPushForward;
using lumo::trexch::TrExch;

// The low byte goes first, so 307 (0x0133) becomes 33 01. The masks are implicit: each cast keeps
// the lowest eight bits of the shifted value.
Bytes le16(uint16_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
Bytes le32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
// Fixed-width text field: a short string is filled up with zero bytes, and resize would also cut
// one longer than the field. Lengths count bytes, so a test passes text already in the register's
// encoding.
Bytes text(const std::string& s, size_t field)
{
    Bytes b(s.begin(), s.end());
    b.resize(field, 0);
    return b;
}

// The members are built in declaration order, and each initializer uses the ones above it: the
// port needs the clock, the arbiter the port, the engine the arbiter. Reordering them would hand a
// null pointer down the chain. Port and engine share one fake clock, so time-outs pass without
// real waiting.
class FrlinkEngine : public ::testing::Test {
protected:
    std::shared_ptr<frlinktest::FakeClock> clock = std::make_shared<frlinktest::FakeClock>();
    std::shared_ptr<frlinktest::ScriptedPort> port = std::make_shared<frlinktest::ScriptedPort>(clock);
    std::shared_ptr<ThreadPushForward> arbiter = std::make_shared<ThreadPushForward>(port);
    TrExch engine{arbiter, true};
    FrAnswer answer;

    // Each Bytes in the list becomes a separate scripted read, which lets a test decide where the
    // stream is split. The reads are appended, so anything an earlier exchange left unread comes
    // first.
    void answerWith(std::initializer_list<Bytes> reads)
    {
        for (const Bytes& r : reads)
            port->reads.push_back({r});
    }
};

TEST_F(FrlinkEngine, IdentityCommandIsSixBytes)
{
    // The fields add up to 20 + 30 + 30 + 2 + 2 = 84 bytes, the size an identity answer needs; the
    // table in AnswerOutcomes shows 83 being refused with -106.
    const Bytes data = concat({text("0123456789", 20), text("\x94\x90-1", 30), text("X", 30), le16(307), le16(42)});
    answerWith({answerFrame(0x45, data)});
    EXPECT_EQ(engine.GetDeviceInfo(answer, 3000, 10000), 0);
    // After the start byte 0x02 comes the length 03 00, low byte first. It counts the command byte
    // and the two check bytes, so a command without data is 1 + 2 + 3 = 6 bytes on the wire.
    EXPECT_EQ(port->written(), (Bytes{0x02, 0x03, 0x00, 0x45, 0xAD, 0x8D}));
    EXPECT_EQ(answer.serialNumber, "0123456789");
    EXPECT_EQ(answer.firstText, "ФР-1");  // CP866 0x94 0x90
    EXPECT_EQ(answer.secondText, "X");
    EXPECT_EQ(answer.firmwareVersion, 307);
    EXPECT_EQ(answer.buildNumber, 42);
    EXPECT_EQ(answer.description, "Успешное выполнение команды.");
}

struct AnswerCase {
    const char* name;
    uint8_t command;
    // A function rather than ready bytes, so the frame is built when its case runs. Some lambdas
    // capture the test's locals by reference, which is valid because the loop runs while those
    // locals are alive.
    std::function<Bytes()> wire;
    int result;
    const char* description;
};

TEST_F(FrlinkEngine, AnswerOutcomes)
{
    const Bytes ok = answerFrame(0x52, {});
    // One flipped bit in the last byte leaves the start byte, length and command intact, so the
    // checksum alone can cause the refusal.
    Bytes badCrc = ok;
    badCrc.back() ^= 0x01;
    // The sizes sit on the limits. Two payload bytes make a frame of 1 + 2 + 1 + 2 + 2 = 8 bytes,
    // refused with -3; a third makes the length field 1 + 3 + 2 = 6 and gives -4 instead. For
    // 0xA1, 17 data bytes are too few, while the 4 + 4 + 2 + 8 = 18 bytes of the later case get as
    // far as the inner length, which claims 9 message bytes where 8 follow. A good frame behind a
    // corrupt one does not rescue the read.
    const AnswerCase cases[] = {
        {"plain answer", 0x52, [&] { return ok; }, 0, "Успешное выполнение команды."},
        {"leading acks", 0x52, [&] { return concat({{0x06, 0x06}, ok}); }, 0, "Успешное выполнение команды."},
        {"noise before the frame", 0x52, [&] { return concat({{0x11, 0x13}, ok}); }, 0, "Успешное выполнение команды."},
        {"bad crc", 0x52, [&] { return badCrc; }, -2, "Произошла ошибка чтения."},
        {"bad crc then a good frame", 0x52, [&] { return concat({badCrc, ok}); }, -2, "Произошла ошибка чтения."},
        {"no stx", 0x52, [] { return Bytes{0x06, 0x33}; }, -2, "Произошла ошибка чтения."},
        {"cut in the length", 0x52, [&] { return Bytes(ok.begin(), ok.begin() + 2); }, -2, "Произошла ошибка чтения."},
        {"cut in the body", 0x52, [&] { return Bytes(ok.begin(), ok.end() - 1); }, -2, "Произошла ошибка чтения."},
        {"other command", 0x52, [] { return answerFrame(0x45, {}); }, -5, "Ответ пришел с другой командой."},
        {"register code 14", 0x52, [] { return answerFrame(0x52, {}, 14); }, 14, "Неверная контрольная сумма команды."},
        {"register code 40", 0x52, [] { return answerFrame(0x52, {}, 40); }, 40, "Неизвестная ошибка 40"},
        {"fiscal drive code 288", 0x52, [] { return answerFrame(0x52, {}, 288); }, 288,
         "Сообщение от ОФД не может быть принято ФН."},
        {"frame of eight bytes", 0x52, [] { return frlinktest::frame(0x52, {0, 0}); }, -3,
         "Не получен пакет минимально-требуемой длины."},
        {"length field of six", 0x52, [] { return frlinktest::frame(0x52, {0, 0, 0}); }, -4,
         "Не хватило размера буфера при общении с ФР."},
        {"identity without data", 0x45, [] { return answerFrame(0x45, {}); }, -104, "Нет данных."},
        {"identity of 83 bytes", 0x45, [] { return answerFrame(0x45, Bytes(83, 0x30)); }, -106,
         "Длина полученных данных меньше ожидаемой."},
        {"tlv operation without data", 0x53, [] { return answerFrame(0x53, {}); }, 0, "Успешное выполнение команды."},
        {"tlv of an unknown tag", 0x53, [] { return answerFrame(0x53, concat({le16(1084), le16(1), {7}})); }, -102,
         "Полученный тип TLV структуры не соответствует ожидаемому."},
        {"tlv cut short", 0x53, [] { return answerFrame(0x53, concat({le16(1040), le16(10), {1, 2}})); }, -105,
         "Возникло исключение в момент разбора TLV."},
        {"parameter without data", 0x5C, [] { return answerFrame(0x5C, {}); }, -104, "Нет данных."},
        {"ofd message too short", 0xA1, [] { return answerFrame(0xA1, Bytes(17, 0)); }, -106,
         "Длина полученных данных меньше ожидаемой."},
        {"ofd message longer than its data", 0xA1,
         [] { return answerFrame(0xA1, concat({le32(1), le32(2), le16(9), Bytes(8, 0x55)})); }, -106,
         "Длина полученных данных меньше ожидаемой."},
        {"ofd message without data", 0xA1, [] { return answerFrame(0xA1, {}); }, -104, "Нет данных."},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A case can leave scripted reads unconsumed, and they would otherwise be taken as the
        // next case's answer.
        port->reads.clear();
        port->reads.push_back({c.wire()});
        FrAnswer a;
        // Exchange is called directly here, so one loop can cover several command codes without
        // their wrapper methods. The buffer is fresh for each case, so bytes of an earlier answer
        // cannot influence a later verdict.
        std::vector<uint8_t> frameBuffer(TrExch::kBufferSize);
        uint8_t* buf = frameBuffer.data();
        uint32_t readSize = TrExch::kBufferSize;
        const uint8_t expected = c.command;
        // Six is the full size of a command frame without data, as in IdentityCommandIsSixBytes.
        const uint32_t length = 6;
        EXPECT_EQ(engine.Exchange(buf, readSize, expected, length, 3000, a, 10000, true),
                  c.result);
        EXPECT_EQ(a.description, c.description);
    }
}

TEST_F(FrlinkEngine, AnswerHeaderIsKeptEvenForFailures)
{
    // The arguments after the data are the result code, the flags and the status. A non-zero code
    // becomes the return value, yet flags and status must still reach the caller.
    answerWith({answerFrame(0x52, {}, 31, 0x0002, 0x44)});
    EXPECT_EQ(engine.FeedAndCut(3, 1, answer, 3000, 10000), 31);
    EXPECT_EQ(answer.code, 31);
    EXPECT_EQ(answer.flags, 0x0002);
    EXPECT_EQ(answer.status, 0x44);
    EXPECT_EQ(answer.description, "Смена не открыта");
}

TEST_F(FrlinkEngine, ParameterAnswerTagIsRaisedBy10000)
{
    // The data is a little-endian tag, a little-endian length and the value: 206, 13 and thirteen
    // bytes. The request carries the plain number 206, while the decoded tag is 206 + 10000 =
    // 10206, which keeps register parameters apart from document tags.
    answerWith({answerFrame(0x5C, concat({le16(206), le16(13), Bytes(13, 1)}))});
    EXPECT_EQ(engine.ReadParam(206, answer, 3000, 10000), 0);
    EXPECT_EQ(answer.tlv.tag_value, 10206);
    EXPECT_EQ(answer.tlv.type, 0);
    EXPECT_EQ(answer.tlv.len_value(), 13);
    EXPECT_EQ(port->written(), frlinktest::frame(0x5C, le16(206)));
}

TEST_F(FrlinkEngine, ReadParamTlvChecksTheTag)
{
    // The call asks for parameter 200 and expects the raised tag 10200. The answer carries 201,
    // which decodes to 10201, so the exchange itself succeeds and the tag comparison gives -107.
    answerWith({answerFrame(0x5C, concat({le16(201), le16(4), le32(5)}))});
    EXPECT_EQ(engine.ReadParamTlv(answer, 200, 10200), -107);
    EXPECT_EQ(answer.description, "Тег TLV структуры не соответствует ожидаемому.");
    // The pair of time-outs is fixed: 10000 ms for the answer.
    ASSERT_EQ(port->readTimeouts.size(), 1u);
    EXPECT_EQ(port->readTimeouts[0], 10000u);

    answerWith({answerFrame(0x5C, concat({le16(200), le16(29), Bytes(29, 0)}))});
    EXPECT_EQ(engine.ReadParamTlv(answer, 200, 10200), 0);
    // A code from the register is passed through as it is; without data there is no tag to
    // compare, so 17 must not turn into -107.
    answerWith({answerFrame(0x5C, {}, 17)});
    EXPECT_EQ(engine.ReadParamTlv(answer, 200, 10200), 17);
}

TEST_F(FrlinkEngine, OfdMessageIsCopied)
{
    // A ten-byte header of two 32-bit words and a 16-bit length precedes the message. The eight
    // bytes here make 18 in total, the shortest data shown to be accepted.
    answerWith({answerFrame(0xA1, concat({le32(0x11223344), le32(7), le16(8), Bytes{1, 2, 3, 4, 5, 6, 7, 8}}))});
    EXPECT_EQ(engine.GetOfdMessage(answer, 3000, 10000), 0);
    EXPECT_EQ(answer.ofdFirstWord, 0x11223344u);
    EXPECT_EQ(answer.ofdSecondWord, 7u);
    EXPECT_EQ(answer.ofdMessage, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
}

struct EnqCase {
    uint8_t status;
    uint8_t reply;
};

TEST_F(FrlinkEngine, EnquiriesAreAnsweredWithoutResendingTheCommand)
{
    // In these cases 0x01 is the reply when bit 0x08 or 0x20 of the status is set, and 0x04
    // otherwise. 0x47 has several bits set but neither of those two, so it still gets 0x04.
    const EnqCase cases[] = {{0x00, 0x04}, {0x08, 0x01}, {0x20, 0x01}, {0x28, 0x01}, {0x47, 0x04}};
    for (const EnqCase& c : cases) {
        SCOPED_TRACE(int(c.status));
        // The write count below is per case, so the log must start empty.
        port->writes.clear();
        // The acknowledgement, the enquiry and its status arrive in one read and the answer in the
        // next. The engine has to reply between the two and then go on waiting for the same
        // command.
        answerWith({{0x06, 0x05, c.status}, answerFrame(0x45, Bytes(84, 0x31))});
        FrAnswer a;
        EXPECT_EQ(engine.GetDeviceInfo(a, 3000, 10000), 0);
        // Exactly two writes: the command once and the one-byte reply. A third would mean that the
        // command had been sent again, which could make the register carry it out twice.
        ASSERT_EQ(port->writes.size(), 2u);
        EXPECT_EQ(port->writes[0], frlinktest::frame(0x45, {}));
        EXPECT_EQ(port->writes[1], Bytes{c.reply});
        // The 20-byte serial field is filled to its end with no zero byte, so the text must stop
        // at the field's width and not run on into the next field.
        EXPECT_EQ(a.serialNumber, std::string(20, '1'));
    }
}

TEST_F(FrlinkEngine, EnquiryWithoutItsStatusByteIsAFailedRead)
{
    answerWith({{0x06, 0x05}});
    EXPECT_EQ(engine.GetDeviceInfo(answer, 3000, 10000), -2);
    EXPECT_EQ(port->writes.size(), 1u);  // no reply decided on a stale byte
}

TEST_F(FrlinkEngine, EnquiryFloodEndsAtTheReadDeadline)
{
    // An endless source of enquiries, 150 ms apart on the fake clock. If every enquiry restarted
    // the time-out, the command would never end.
    port->repeat = {{0x05, 0x00}, 150ms};
    const auto start = clock->now();
    EXPECT_EQ(engine.GetDeviceInfo(answer, 3000, 1000), -2);
    EXPECT_EQ(answer.description, "Произошла ошибка чтения.");
    EXPECT_LE(clock->now() - start, 1000ms);
    // Each round waits only for what is left of the command's read time-out.
    ASSERT_GE(port->readTimeouts.size(), 2u);
    EXPECT_EQ(port->readTimeouts.front(), 1000u);
    // Starts at 1 because each wait is compared with the one before it. With 150 ms spent per
    // round, 1000 is followed by 850, then 700, and so on.
    for (size_t i = 1; i < port->readTimeouts.size(); ++i)
        EXPECT_LT(port->readTimeouts[i], port->readTimeouts[i - 1]);
}

TEST_F(FrlinkEngine, FailedEnquiryReplyIsAWriteFailure)
{
    answerWith({{0x05, 0x00}});
    // The first result accepts the whole six-byte command and the second fails the one-byte reply,
    // so the -1 comes from answering the enquiry and not from sending the command.
    port->writeResults = {6, -8};
    EXPECT_EQ(engine.GetDeviceInfo(answer, 3000, 10000), -1);
    EXPECT_EQ(answer.description, "Не удалось записать в порт все что хотелось.");
}

TEST_F(FrlinkEngine, WriteAllFinishesPartialWrites)
{
    const Bytes data{1, 2, 3, 4, 5, 6, 7};
    const uint32_t n = 7;
    const int t = 100;
    // The port takes 3, 2 and 2 bytes, 7 in all. The written bytes equal the data only if each
    // further write starts where the last one stopped.
    port->writeResults = {3, 2, 2};
    EXPECT_EQ(engine.WriteAll(data.data(), n, t), 0);
    EXPECT_EQ(port->written(), data);

    // The three failures stay distinguishable: -8 on the first write is reported as -2, -50 after
    // three accepted bytes comes back unchanged, and a write that accepts nothing gives -3, which
    // also keeps the loop from spinning.
    port->writeResults = {-8};
    EXPECT_EQ(engine.WriteAll(data.data(), n, t), -2);
    port->writeResults = {3, -50};
    EXPECT_EQ(engine.WriteAll(data.data(), n, t), -50);
    port->writeResults = {3, 0};
    EXPECT_EQ(engine.WriteAll(data.data(), n, t), -3);

    // Above WriteAll these differences disappear: a command whose write fails answers -1, whatever
    // the port returned.
    port->writeResults = {-51};
    EXPECT_EQ(engine.GetDeviceInfo(answer, 3000, 10000), -1);
}

TEST_F(FrlinkEngine, SilentRegisterIsAFailedRead)
{
    EXPECT_EQ(engine.GetDeviceInfo(answer, 3000, 10000), -2);
    EXPECT_EQ(answer.description, "Произошла ошибка чтения.");
}

TEST_F(FrlinkEngine, SubSideEngineRunsAsTheSubSide)
{
    // Both engines share one arbiter and therefore one port; the flag picks the side. The -104 for
    // an answer without data shows that the sub side's exchange ran through to decoding.
    TrExch sub(arbiter, false);
    EXPECT_FALSE(sub.mainSide());
    answerWith({answerFrame(0xA1, {})});
    FrAnswer a;
    EXPECT_EQ(sub.GetOfdMessage(a, 3000, 10000), -104);
}

TEST_F(FrlinkEngine, UnknownCodesReadAsUnknownError)
{
    // Codes outside the table, negative or positive, get a general text with the number kept in
    // it, so a caller can still report which code came.
    EXPECT_EQ(engine.ErrorText(-11), "Неизвестная ошибка -11");
    EXPECT_EQ(engine.ErrorText(600), "Неизвестная ошибка 600");
    EXPECT_EQ(engine.ErrorText(-51), "Занято другим потоком");
    EXPECT_EQ(engine.ErrorText(26), "Ошибка использования реквизита “Признак способа расчёта”");
}

// --- a command's deadline and the read-backs after a lost answer ------------

TEST_F(FrlinkEngine, UnderADeadlineTheReadWaitsOnlyTheTimeLeftAndNothingStartsAfterIt)
{
    // The bound holds for the engine while this object lives, here to the end of the test. Of its
    // 4000 ms, 1500 pass before the command, leaving 2500 for a read that asks for 10000.
    const TrExch::Deadline bound(engine, clock->now() + 4s);
    clock->advance(1500ms);
    EXPECT_NE(engine.GetDeviceInfo(answer, 3000, 10000), 0);
    ASSERT_EQ(port->readTimeouts.size(), 1u);
    EXPECT_EQ(port->readTimeouts.front(), 2500u) << "the 10 s read cut to what is left";
    const std::size_t written = port->writes.size();
    // The silent read above used up the remaining time, so this command is refused before its
    // write.
    EXPECT_EQ(engine.GetDeviceInfo(answer, 3000, 10000), lumo::trexch::ERR_RECV_PACK_TIMEOT);
    EXPECT_EQ(port->writes.size(), written) << "no command goes out once the time is up";
}

TEST_F(FrlinkEngine, OutsideAReadBackAnAnswerOfAnotherCommandIsAFailure)
{
    // The matching 0x45 answer is queued second, yet the engine stops at the 0x53 answer with -5.
    // Skipping foreign answers is reserved for a ReadBack scope.
    answerWith({answerFrame(0x53, {}), answerFrame(0x45, Bytes(84, 0x30))});
    EXPECT_EQ(engine.GetDeviceInfo(answer, 3000, 10000), -5);
}

TEST_F(FrlinkEngine, AReadBackDrainsTheLineAndSkipsALateAnswerOfAnotherCommand)
{
    const Bytes identity = concat({text("0123456789", 20), text("A", 30), text("B", 30), le16(1), le16(2)});
    // Still on the line before the read: the tail of an earlier answer.
    // Then, while the read waits, the late answer of an earlier command
    // comes first, and the read's own answer after it.
    port->reads.push_back({{0x06, 0x06}});
    // An empty read with a time-out marks the line as quiet and ends the drain. Without it the
    // drain could also swallow the answers queued below.
    port->reads.push_back(frlinktest::ScriptedPort::Read{{}, 0ms, lumo::trexch::ERR_RECV_PACK_TIMEOT});
    port->reads.push_back({answerFrame(0x53, {})});
    port->reads.push_back({answerFrame(0x45, identity)});
    // Skipping is switched on for the engine while this object lives, so it must be declared
    // before the command and under a name; an unnamed temporary would end at its own semicolon.
    const TrExch::ReadBack readBack(engine);
    ASSERT_EQ(engine.GetDeviceInfo(answer, 3000, 10000), 0) << answer.description;
    EXPECT_EQ(answer.serialNumber, "0123456789");
    ASSERT_GE(port->readTimeouts.size(), 2u);
    EXPECT_LT(port->readTimeouts[0], 3000u) << "the drain waits a moment, not a read time-out";
}

}  // namespace
