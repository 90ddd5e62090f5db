// Every fault switch, observed on the wire by a bare host.
#include <gtest/gtest.h>

#include <functional>

#include "tests/emulators/fr/FrEmulator.h"
#include "tests/emulators/fr/tests/HostClient.h"

namespace tv::fremu {
namespace {

using namespace std::chrono_literals;
using test::HostClient;
using test::hostFrame;
using test::parseAnswer;

// Each test starts with a fresh emulator and an empty journal, and compares what arrives with the
// bytes in good. Declaring host after emu makes the host close its descriptor before the emulator
// is destroyed.
class FremuFaults : public ::testing::Test {
protected:
    void SetUp() override {
        EmulatorOptions opts;
        // The tests that stop replying read for 500 ms or longer, so the wait for a reply has to
        // end within that time.
        opts.timings.enqReplyWait = 300ms;
        opts.timings.enqFloodInterval = 5ms;
        emu = std::make_unique<FrEmulator>(opts);
        ASSERT_TRUE(emu->start());
        host = std::make_unique<HostClient>(emu->devicePath());
        ASSERT_TRUE(host->ok());
        // The answer a healthy register gives to 0x45: the reference for
        // what each fault does to it.
        good = host->exchange(0x45, {});
        ASSERT_TRUE(parseAnswer(good));
        // The reference exchange above was journalled too; dropping it lets the tests count only
        // their own commands.
        emu->clearJournal();
    }
    // Returns raw bytes, because many faults produce something that is not a valid frame. With the
    // default limit it listens for the whole window, which also catches surplus bytes; passing a
    // size returns as soon as that many have arrived.
    Bytes askIdentity(std::chrono::milliseconds window, size_t enough = SIZE_MAX) {
        host->send(hostFrame(0x45, {}));
        return host->readFor(window, enough);
    }

    std::unique_ptr<FrEmulator> emu;
    std::unique_ptr<HostClient> host;
    Bytes good;
};

TEST_F(FremuFaults, HealthyAnswerForReference) {
    // 6 bytes of framing, 5 of answer header and 84 of identity data: 95 in total.
    ASSERT_EQ(good.size(), 6u + 5u + 84u);
    EXPECT_EQ(askIdentity(1000ms, good.size()), good);
}

// Faults that change the frame itself: the expected bytes, from the healthy frame.
TEST_F(FremuFaults, FrameShapingFaults) {
    // Each expectation is computed from the healthy frame, which the lambdas take by value, so
    // their edits leave good unchanged.
    struct Case {
        Fault fault;
        std::function<Bytes(const Bytes&)> expected;
    };
    const Case cases[] = {
        {Fault::BadCrc, [](Bytes f) { f.back() ^= 0xFF; return f; }},
        {Fault::WrongEcho, [](Bytes f) {
             // The payload is unchanged, 95 - 6 = 89 bytes, but the frame is rebuilt so that the
             // CRC matches the wrong command byte.
             return encodeFrame(0x46, std::span(f).subspan(FrameLayout::payload, f.size() - 6));
         }},
        {Fault::ShortFrame, [](Bytes f) { return encodeFrame(0x45, std::span(f).subspan(FrameLayout::payload, 2)); }},
        {Fault::TinyLength, [](Bytes f) { return encodeFrame(0x45, std::span(f).subspan(FrameLayout::payload, 3)); }},
        {Fault::StallAfterStx, [](Bytes f) { return Bytes(f.begin(), f.begin() + 5); }},
        {Fault::Truncated, [](Bytes f) { return Bytes(f.begin(), f.end() - 2); }},
        {Fault::NoiseBeforeStx, [](Bytes f) {
             static constexpr uint8_t kNoise[] = {0x00, 0xFF, 0x13, 0x11, 0x55, 0x0D, 0x0A};
             f.insert(f.begin(), std::begin(kNoise), std::end(kNoise));
             return f;
         }},
    };
    for (const auto& c : cases) {
        emu->injectFault(c.fault);
        const Bytes expected = c.expected(good);
        // No size limit here: the comparison must see the full window, or bytes sent after the
        // expected ones would go unnoticed and spoil the next read.
        EXPECT_EQ(askIdentity(300ms), expected) << "fault " << static_cast<int>(c.fault);
        // The next answer is healthy again.
        EXPECT_EQ(askIdentity(1000ms, good.size()), good) << "after fault " << static_cast<int>(c.fault);
    }
}

TEST_F(FremuFaults, ShortFramesHaveValidCrcs) {
    emu->injectFault(Fault::ShortFrame);
    const Bytes shortFrame = askIdentity(300ms);
    // Two payload bytes in six of framing. With three the frame has 9 bytes and a length field of
    // 3 + 3 = 6, too little for an answer header.
    ASSERT_EQ(shortFrame.size(), 8u);
    emu->injectFault(Fault::TinyLength);
    const Bytes tiny = askIdentity(300ms);
    ASSERT_EQ(tiny.size(), 9u);
    EXPECT_EQ(getU16(&tiny[1]), 6);
    // The expectations in FrameShapingFaults come from encodeFrame itself, so the checksum is
    // checked here with the test host's separate calculation.
    for (const Bytes& f : {shortFrame, tiny})
        EXPECT_EQ(getU16(&f[f.size() - 2]), test::referenceCrc(Bytes(f.begin() + 1, f.end() - 2)));
}

TEST_F(FremuFaults, SilenceSendsNothingButJournalsTheCommand) {
    emu->injectFault(Fault::Silence);
    EXPECT_TRUE(askIdentity(300ms).empty());
    const auto entries = emu->commands(0x45);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(entries[0].answered);
}

TEST_F(FremuFaults, FaultCanTargetOneCommandAndRepeat) {
    // The plan names the command it applies to and a count; -1 keeps it active until
    // clearFaults(). The identity request must pass untouched in the meantime.
    emu->injectFault(FaultPlan{Fault::Silence, 0x5C, -1});
    EXPECT_EQ(askIdentity(1000ms, good.size()), good);
    for (int i = 0; i < 3; ++i) {
        host->send(hostFrame(0x5C, u16Value(206)));
        EXPECT_TRUE(host->readFor(200ms).empty());
    }
    emu->clearFaults();
    EXPECT_TRUE(parseAnswer(host->exchange(0x5C, u16Value(206))));
}

TEST_F(FremuFaults, LeadingAcksComeInSeparateChunks) {
    WireShape shape;
    shape.leadingAcks = 2;
    shape.ackInterval = 100ms;
    emu->setWireShape(shape);
    host->send(hostFrame(0x45, {}));
    // A limit of one byte leaves the second ACK for the next read, which shows that the answer
    // follows only after both.
    EXPECT_EQ(host->readFor(1000ms, 1), Bytes{0x06});
    EXPECT_EQ(host->readFor(1000ms, 1), Bytes{0x06});
    EXPECT_EQ(host->readFor(1000ms, good.size()), good);
}

TEST_F(FremuFaults, EnqRoundsWaitForTheHostsReply) {
    WireShape shape;
    // Two rounds are scripted. Each sends 05 and a status byte, then waits for one byte from the
    // host; the answer comes after the second reply.
    shape.enqStatuses = {0x08, 0x00};
    emu->setWireShape(shape);
    host->send(hostFrame(0x45, {}));
    EXPECT_EQ(host->readFor(1000ms, 2), (Bytes{0x05, 0x08}));
    EXPECT_TRUE(host->readFor(100ms).empty()) << "no answer before the reply";
    host->send(Bytes{0x01});
    EXPECT_EQ(host->readFor(1000ms, 2), (Bytes{0x05, 0x00}));
    host->send(Bytes{0x04});
    EXPECT_EQ(host->readFor(1000ms, good.size()), good);

    std::vector<uint8_t> replies;
    // Replies are journalled as entries of their own kind, mixed with the command, so they are
    // filtered out here in order of arrival.
    for (const auto& e : emu->journal())
        if (e.kind == JournalEntry::EnqReply) replies.push_back(e.raw.at(0));
    EXPECT_EQ(replies, (std::vector<uint8_t>{0x01, 0x04}));
}

TEST_F(FremuFaults, EnqWithoutReplyAbandonsTheAnswer) {
    WireShape shape;
    shape.enqStatuses = {0x20};
    emu->setWireShape(shape);
    host->send(hostFrame(0x45, {}));
    EXPECT_EQ(host->readFor(1000ms, 2), (Bytes{0x05, 0x20}));
    // 500 ms is longer than the 300 ms reply wait set in SetUp, so the silence covers the moment
    // when the emulator gives up.
    EXPECT_TRUE(host->readFor(500ms).empty());
}

TEST_F(FremuFaults, EnqFloodLastsAsLongAsTheHostReplies) {
    emu->injectFault(Fault::EnqFlood);
    host->send(hostFrame(0x45, {}));
    for (int round = 0; round < 5; ++round) {
        EXPECT_EQ(host->readFor(1000ms, 2), (Bytes{0x05, 0x00})) << "round " << round;
        host->send(Bytes{0x04});
    }
    // Once the host stops replying the flood ends without an answer.
    Bytes tail = host->readFor(700ms);
    // One further ENQ and status pair may already be on its way after the last reply. A third byte
    // would mean that the flood goes on without the host.
    EXPECT_LE(tail.size(), 2u);
    EXPECT_TRUE(host->readFor(300ms).empty());
    // A new command is served normally.
    EXPECT_EQ(askIdentity(1000ms, good.size()), good);
}

TEST_F(FremuFaults, NewCommandDuringEnqTakesOver) {
    WireShape shape;
    shape.enqStatuses = {0x00};
    emu->setWireShape(shape);
    host->send(hostFrame(0x45, {}));
    EXPECT_EQ(host->readFor(1000ms, 2), (Bytes{0x05, 0x00}));
    // Done while the first command still waits for its reply. Otherwise the second command would
    // start with an ENQ as well, and readFrame would take that byte for the start of a frame.
    emu->setWireShape(WireShape{});
    // The host gives up on the first command and sends another.
    const auto answer = parseAnswer(host->exchange(0x5C, u16Value(206)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->command, 0x5C);
}

TEST_F(FremuFaults, ChunkedAnswerArrivesWhole) {
    WireShape shape;
    // The 95 bytes go out as nine chunks of ten and one of five; the pauses add up to far less
    // than the 2000 ms window.
    shape.chunkSize = 10;
    shape.chunkInterval = 5ms;
    emu->setWireShape(shape);
    EXPECT_EQ(askIdentity(2000ms, good.size()), good);
}

TEST_F(FremuFaults, AnswerDelay) {
    WireShape shape;
    shape.answerDelay = 300ms;
    emu->setWireShape(shape);
    host->send(hostFrame(0x45, {}));
    EXPECT_TRUE(host->readFor(100ms).empty());
    EXPECT_EQ(host->readFor(2000ms, good.size()), good);
}

TEST_F(FremuFaults, ReplaceSendsScriptedBytes) {
    // The bytes go out as given, with no checksum worked out for them. The length 5 fits the
    // total, 5 + 3 = 8, so the frame looks complete to a host.
    emu->injectFault(FaultPlan{Fault::Replace, 0x45, 1, Bytes{0x02, 0x05, 0x00, 1, 2, 3, 4, 5}});
    EXPECT_EQ(askIdentity(300ms), (Bytes{0x02, 0x05, 0x00, 1, 2, 3, 4, 5}));
}

TEST_F(FremuFaults, EnqStatusByteCanLag) {
    WireShape shape;
    shape.enqStatuses = {0x00};
    shape.enqStatusDelay = 200ms;
    emu->setWireShape(shape);
    host->send(hostFrame(0x45, {}));
    // The 100 ms window ends before the 200 ms lag does, so the ENQ has to appear alone and its
    // status in the next read.
    EXPECT_EQ(host->readFor(100ms), Bytes{0x05});
    EXPECT_EQ(host->readFor(1000ms, 1), Bytes{0x00});
    host->send(Bytes{0x04});
    EXPECT_EQ(host->readFor(1000ms, good.size()), good);
}

TEST_F(FremuFaults, DelayForOneCommandOnly) {
    WireShape shape;
    shape.commandDelays[0x5C] = 300ms;
    emu->setWireShape(shape);
    EXPECT_EQ(askIdentity(1000ms, good.size()), good);
    host->send(hostFrame(0x5C, u16Value(206)));
    // Silence for a third of the delay shows it is applied to 0x5C; the identity answer above
    // serves as the undelayed comparison.
    EXPECT_TRUE(host->readFor(100ms).empty());
    EXPECT_TRUE(parseAnswer(host->readFrame(2000ms)));
}

TEST_F(FremuFaults, StatusByteIsCarried) {
    emu->setStatus(0x08);
    const auto answer = parseAnswer(host->exchange(0x45, {}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 0x08);
}

}  // namespace
}  // namespace tv::fremu
