// Request and answer through a real pseudo-terminal, from a bare host that
// builds its frames by hand.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>

#include "tests/emulators/fr/FrEmulator.h"
#include "tests/emulators/fr/tests/HostClient.h"

namespace tv::fremu {
namespace {

using namespace std::chrono_literals;
using test::HostClient;
using test::hostFrame;
using test::parseAnswer;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Operation number, byte count of the items, then the items. The count is cut to 16 bits, so the
// list has to stay below 65536 bytes.
Bytes tlvPayload(uint16_t op, const Bytes& items) {
    Bytes p;
    putU16(p, op);
    putU16(p, static_cast<uint16_t>(items.size()));
    return concat({p, items});
}

// Each test gets its own emulator and a host connected to its device. The host is declared after
// the emulator and is therefore destroyed first, closing the slave side while the emulator object
// still exists.
class FremuPty : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(emu.start());
        host = std::make_unique<HostClient>(emu.devicePath());
        ASSERT_TRUE(host->ok());
    }
    FrEmulator emu;
    std::unique_ptr<HostClient> host;
};

TEST_F(FremuPty, IdentityRequestAndAnswer) {
    Identity id;
    id.serialNumber = "00106700012345";
    emu.setIdentity(id);
    emu.setFlags(0x0002);
    // The request is written out as literal bytes, so neither encodeFrame nor hostFrame can hide a
    // framing mistake here.
    ASSERT_TRUE(host->send(Bytes{0x02, 0x03, 0x00, 0x45, 0xAD, 0x8D}));
    const auto answer = parseAnswer(host->readFrame(2000ms));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->command, 0x45);
    EXPECT_EQ(answer->flags, 0x0002);
    EXPECT_EQ(answer->code, 0);
    ASSERT_EQ(answer->data.size(), 84u);
    EXPECT_EQ(std::string(answer->data.begin(), answer->data.begin() + 14), "00106700012345");

    const auto entries = emu.commands(0x45);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_TRUE(entries[0].crcOk);
    EXPECT_TRUE(entries[0].answered);
    EXPECT_EQ(entries[0].raw, (Bytes{0x02, 0x03, 0x00, 0x45, 0xAD, 0x8D}));
}

TEST_F(FremuPty, ParameterReadAnswersTheBareNumberAsTag) {
    emu.setShift(true, 4, 1000, 7);
    const auto answer = parseAnswer(host->exchange(0x5C, u16Value(206)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, 0);
    // The answer data is itself one TLV item: two bytes of tag, two of length, then the 13 bytes
    // of parameter 206. Offsets below therefore start at 4 for the value: the open byte at 4, the
    // shift number at 5, the receipt count at 7.
    ASSERT_EQ(answer->data.size(), 4u + 13u);
    EXPECT_EQ(getU16(&answer->data[0]), 206);
    EXPECT_EQ(getU16(&answer->data[2]), 13);
    EXPECT_EQ(answer->data[4], 1);
    EXPECT_EQ(getU16(&answer->data[5]), 4);
    EXPECT_EQ(getU16(&answer->data[7]), 7);
    EXPECT_EQ(emu.commands(0x5C).at(0).parameter, 206);
}

TEST_F(FremuPty, TlvOperationIsJournalledAsATreeAndChangesState) {
    // The names go in as Cyrillic text, and the journal's text() must give the same string back,
    // so the conversion is checked in both directions.
    const Bytes list = concat({encodeTlv(1021, textValue("Иванов")), encodeTlv(1203, textValue("500100732259"))});
    const auto answer = parseAnswer(host->exchange(0x53, tlvPayload(2, list)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, 0);
    EXPECT_TRUE(answer->data.empty());

    const auto ops = emu.operations(2);
    ASSERT_EQ(ops.size(), 1u);
    ASSERT_TRUE(ops[0].tlvOk);
    ASSERT_EQ(ops[0].tlv.size(), 2u);
    EXPECT_EQ(ops[0].tlv[0].tag, 1021);
    EXPECT_EQ(ops[0].tlv[0].text(), "Иванов");
    EXPECT_TRUE(emu.state().shift.open);

    // A second open is the register's "shift open" refusal.
    const auto again = parseAnswer(host->exchange(0x53, tlvPayload(2, list)));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, 30);
}

TEST_F(FremuPty, ControlCharactersPassUnchanged) {
    // A terminal that is not raw would act on these: 0x03, 0x1A and 0x1C raise signals, 0x11 and
    // 0x13 are flow control, 0x7F erases, and 0x0D and 0x0A may be translated. They get through
    // only if the line is in raw mode.
    const Bytes text = {0x03, 0x0A, 0x0D, 0x11, 0x13, 0x1A, 0x1C, 0x7F, 0x00};
    Bytes payload;
    putU16(payload, 1);
    putU16(payload, static_cast<uint16_t>(text.size()));
    payload = concat({payload, text});
    const auto answer = parseAnswer(host->exchange(0xA2, payload));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, 0);
    const auto blocks = emu.state().printout.textBlocks;
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], text);

    // ...and the way back: a parameter whose value holds the same bytes.
    emu.setParamOverride(300, 300, text);
    const auto param = parseAnswer(host->exchange(0x5C, u16Value(300)));
    ASSERT_TRUE(param);
    // The first four bytes are the item's tag and length, and the rest must equal the text byte
    // for byte.
    EXPECT_EQ(Bytes(param->data.begin() + 4, param->data.end()), text);
}

TEST_F(FremuPty, HostFrameWithBadCrcAnswers14) {
    Bytes frame = hostFrame(0x45, {});
    // Only the checksum is spoiled, so the frame keeps its proper length and the emulator can
    // still recognise its end, journal it and answer with a refusal.
    frame.back() ^= 0x55;
    ASSERT_TRUE(host->send(frame));
    const auto answer = parseAnswer(host->readFrame(2000ms));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, 14);
    EXPECT_FALSE(emu.commands(0x45).at(0).crcOk);
}

TEST_F(FremuPty, ResultRulesCountDown) {
    // Operation 2 fails with code 6 once. The second attempt returning 0 also shows that the
    // failed one did not open the shift, since a shift already open would give 30.
    emu.failOperation(2, 6, 1);
    // The rule is tied to parameter 200, so the read of 206 below has to succeed.
    emu.failParameter(200, 1);
    auto first = parseAnswer(host->exchange(0x53, tlvPayload(2, {})));
    auto second = parseAnswer(host->exchange(0x53, tlvPayload(2, {})));
    auto param200 = parseAnswer(host->exchange(0x5C, u16Value(200)));
    auto param206 = parseAnswer(host->exchange(0x5C, u16Value(206)));
    ASSERT_TRUE(first && second && param200 && param206);
    EXPECT_EQ(first->code, 6);
    EXPECT_EQ(second->code, 0);
    EXPECT_EQ(param200->code, 1);
    EXPECT_TRUE(param200->data.empty());
    EXPECT_EQ(param206->code, 0);
}

TEST_F(FremuPty, OfdRoundTrip) {
    const Bytes message(30, 0x42);
    emu.queueOfdMessage(message);
    auto got = parseAnswer(host->exchange(0xA1, {}));
    ASSERT_TRUE(got);
    ASSERT_EQ(got->code, 0);
    // Ten bytes precede the message in the answer data: two 32-bit words and a 16-bit length.
    EXPECT_EQ(Bytes(got->data.begin() + 10, got->data.end()), message);
    Bytes block;
    // A first word of 0 marks the block as a reply for the OFD, while 1 marks text to print.
    // Accepting the reply removes the queued message, which is why the next 0xA1 gets code 12.
    putU16(block, 0);
    putU16(block, 2);
    block.insert(block.end(), {0xAB, 0xCD});
    ASSERT_EQ(parseAnswer(host->exchange(0xA2, block))->code, 0);
    EXPECT_EQ(parseAnswer(host->exchange(0xA1, {}))->code, 12);
    EXPECT_EQ(emu.state().ofd.answers.at(0), (Bytes{0xAB, 0xCD}));
}

TEST_F(FremuPty, LargestTlvListIsAccepted) {
    // 19493 bytes of items: the most a host may send in one operation.
    Bytes items;
    while (items.size() + 4 + 328 <= 19493) items = concat({items, encodeTlv(1192, Bytes(328, 'a'))});
    // Full items take 4 + 328 = 332 bytes, and 58 of them make 19256. One more would pass the
    // limit, so the last item fills the gap with 19493 - 19256 - 4 = 233 bytes of value.
    items = concat({items, encodeTlv(1192, Bytes(19493 - items.size() - 4, 'b'))});
    ASSERT_EQ(items.size(), 19493u);
    const auto answer = parseAnswer(host->exchange(0x53, tlvPayload(81, items), 3000ms));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, 0);
    const auto ops = emu.operations(81);
    ASSERT_EQ(ops.size(), 1u);
    // 19493 bytes of items, 4 for the operation number and total, and 6 of framing.
    EXPECT_EQ(ops[0].raw.size(), 19503u);
}

TEST_F(FremuPty, WaitForSeesCommandsFromTheHostThread) {
    // The exchange blocks until its answer arrives, so it runs in a second thread while this one
    // waits for the command. The join comes before the state is read and before host goes away.
    std::thread t([&] { host->exchange(0x52, Bytes{3, 1}); });
    EXPECT_TRUE(emu.waitForCommand(0x52, 2000ms));
    t.join();
    EXPECT_EQ(emu.state().printout.feeds.at(0).lines, 3);
}

TEST_F(FremuPty, IncompleteFrameIsDroppedAfterTheGap) {
    EmulatorTimings t;
    t.frameGap = 50ms;
    emu.setTimings(t);
    const Bytes whole = hostFrame(0x45, {});
    // Four bytes are STX, the length and the command; the CRC is held back, so the emulator is
    // left in the middle of a frame.
    ASSERT_TRUE(host->send(Bytes(whole.begin(), whole.begin() + 4)));
    // Three times the configured gap. If the fragment were kept, the first bytes of the next
    // request would be taken as its CRC and that request would be lost.
    std::this_thread::sleep_for(150ms);
    const auto answer = parseAnswer(host->exchange(0x45, {}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->code, 0);
    EXPECT_EQ(emu.commands(0x45).size(), 1u);
}

TEST_F(FremuPty, ObserverSeesEveryEntry) {
    std::vector<uint8_t> seen;
    std::mutex m;
    emu.setObserver([&](const JournalEntry& e) {
        // The same mutex guards the vector in the callback and in the final comparison, because
        // the callback may run on a different thread from the test.
        std::lock_guard lock(m);
        seen.push_back(e.command);
    });
    host->exchange(0x45, {});
    host->exchange(0x5C, u16Value(11));
    std::lock_guard lock(m);
    EXPECT_EQ(seen, (std::vector<uint8_t>{0x45, 0x5C}));
}

// stop() doubles as pulling the cable: the open slave side sees a hang-up.
TEST_F(FremuPty, StopHangsUpTheSlave) {
    emu.stop();
    pollfd p{host->fd(), POLLIN, 0};
    // Only POLLIN is requested, but poll reports POLLHUP and POLLERR regardless, so a hang-up ends
    // the wait.
    ASSERT_EQ(::poll(&p, 1, 1000), 1);
    EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));
    uint8_t byte;
    const ssize_t n = ::read(host->fd(), &byte, 1);
    // Platforms differ in how a slave reads after its master has closed: either end of file or EIO
    // is accepted.
    EXPECT_TRUE(n == 0 || (n < 0 && errno == EIO)) << n << " " << errno;
}

TEST_F(FremuPty, StopAndRestartGiveANewDevice) {
    emu.stop();
    EXPECT_FALSE(emu.running());
    ASSERT_TRUE(emu.start());
    // The fixture's host still holds the old slave, so a new client has to open the path that
    // devicePath() gives after the restart.
    HostClient again(emu.devicePath());
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(parseAnswer(again.exchange(0x45, {})));
}

// The standalone program: prints the device path, serves, ends when stdin closes.
TEST(FremuProgram, ServesUntilStdinCloses) {
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // In the child, stdin and stdout become the pipe ends. It must also close its inherited write
    // end of toChild, or its own stdin could not reach end of file. _exit runs only if execl
    // fails, and skips the cleanup that belongs to the parent.
    if (pid == 0) {
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::close(toChild[1]);
        ::close(fromChild[0]);
        ::execl(TV_FR_EMULATOR_EXE, TV_FR_EMULATOR_EXE, "--serial", "SN-E2E", "--shift-open", "5",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    FILE* out = ::fdopen(fromChild[0], "r");
    char line[256] = {};
    // Blocks until the program prints its line. If it exits without output, end of file gives a
    // null result and the test stops.
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    std::string path(line);
    while (!path.empty() && path.back() == '\n') path.pop_back();
    {
        // The inner scope closes the device before the child is told to finish.
        HostClient host(path);
        ASSERT_TRUE(host.ok()) << path;
        const auto answer = parseAnswer(host.exchange(0x45, {}));
        ASSERT_TRUE(answer);
        EXPECT_EQ(std::string(answer->data.begin(), answer->data.begin() + 6), "SN-E2E");
        const auto shift = parseAnswer(host.exchange(0x5C, u16Value(206)));
        ASSERT_TRUE(shift);
        EXPECT_EQ(shift->data.at(4), 1);
        EXPECT_EQ(getU16(&shift->data.at(5)), 5);
    }
    ::close(toChild[1]);
    // The parent's write end of toChild must be closed by now. waitpid has no time limit and would
    // block for good if the child were still waiting for stdin to end.
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::fclose(out);
}

}  // namespace
}  // namespace tv::fremu
