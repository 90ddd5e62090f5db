// The register model without I/O: command handlers, parameter layouts, the
// fiscal documents the operations make and the refusals a register gives.
#include <gtest/gtest.h>

#include <functional>

#include "tests/emulators/fr/FrModel.h"

namespace tv::fremu {
namespace {

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Same layout as a 0x53 request on the wire: operation number, size of the items, items.
// MalformedTlvCommandIsRefused relies on the size being at offset 2.
Bytes tlvPayload(uint16_t op, const Bytes& items) {
    Bytes p;
    putU16(p, op);
    putU16(p, static_cast<uint16_t>(items.size()));
    p.insert(p.end(), items.begin(), items.end());
    return p;
}

Bytes u16Payload(uint16_t v) { return u16Value(v); }

// Calls the command handlers directly, with no device or frames. State, identity and quirks belong
// to the fixture, so a test can prepare them, run several commands in a row and look at the
// effects left behind.
class FremuRegister : public ::testing::Test {
protected:
    RegisterState state;
    Identity identity;
    CodePageQuirks quirks;

    // selectorOf gets the journal entry before the handler does, and the same entry is then passed
    // on. The context is rebuilt for each call from the fixture's members, so what one command
    // changes is there for the next.
    Outcome run(uint8_t command, const Bytes& payload) {
        JournalEntry e;
        selectorOf(command, payload, e);
        ModelContext ctx{state, identity, quirks};
        return handleCommand(ctx, command, payload, e);
    }
    Outcome op(uint16_t code, const Bytes& items = {}) { return run(kCmdTlvOperation, tlvPayload(code, items)); }
    // Reads one parameter and returns its value without the tag and length. Anything other than
    // exactly one item gives an empty result, so callers assert the size before they index into
    // it. An expectTag of 0 means that the tag must equal the number asked for.
    Bytes param(uint16_t number, uint16_t expectTag = 0) {
        const Outcome out = run(kCmdReadParam, u16Payload(number));
        EXPECT_EQ(out.code, kOk) << "parameter " << number;
        auto tree = parseTlv(out.data);
        if (!tree || tree->size() != 1) return {};
        EXPECT_EQ((*tree)[0].tag, expectTag ? expectTag : number);
        return (*tree)[0].value;
    }
    // A receipt with one nested item and the cashier's name. The amount is used both as the item's
    // 1079 and as the receipt's 1031, so the two agree; sale(4500) must raise the cash by 4500 and
    // read back as 4500 in 1020.
    static Bytes sale(uint64_t cash) {
        return concat({encodeTlv(1059, concat({encodeTlv(1030, textValue("Товар")), encodeTlv(1079, vlnValue(cash)),
                                               encodeTlv(1023, Bytes{3, 0xE8, 0x03})})),
                       encodeTlv(1054, Bytes{1}), encodeTlv(1031, vlnValue(cash)), encodeTlv(1055, Bytes{1}),
                       encodeTlv(1021, textValue("Кассир"))});
    }
};

TEST_F(FremuRegister, IdentityLayout) {
    identity.serialNumber = "00106700012345";
    identity.model = "Модель";
    identity.firmwareVersion = 0x0133;
    identity.buildNumber = 7;
    const Outcome out = run(kCmdIdentity, {});
    ASSERT_EQ(out.code, kOk);
    ASSERT_EQ(out.data.size(), 84u);
    EXPECT_EQ(std::string(out.data.begin(), out.data.begin() + 14), "00106700012345");
    // The serial number has a 20-byte field. Fourteen characters fill offsets 0 to 13, and the
    // byte after them must be NUL.
    EXPECT_EQ(out.data[14], 0);
    // In code page 866 each Cyrillic letter takes one byte, so the six letters fill offsets 20 to
    // 25, although the UTF-8 source string is twice as long.
    EXPECT_EQ(cp866ToUtf8(std::span(out.data).subspan(20, 6)), "Модель");
    EXPECT_EQ(out.data[26], 0);
    EXPECT_EQ(getU16(&out.data[80]), 0x0133);
    EXPECT_EQ(getU16(&out.data[82]), 7);
}

TEST_F(FremuRegister, IdentityWithoutNulQuirkPadsWithBlanks) {
    quirks.identityWithoutNul = true;
    identity.serialNumber = "123";
    const Outcome out = run(kCmdIdentity, {});
    // Three digits are followed by 17 blanks up to the full 20 bytes, with no NUL to mark where
    // the text ends.
    EXPECT_EQ(std::string(out.data.begin(), out.data.begin() + 20), "123                 ");
}

TEST_F(FremuRegister, ParameterLayouts) {
    // Values with four different bytes are used for the times, so a swapped byte order or a
    // shifted offset cannot pass by chance.
    state.shift = Shift{true, 12, 7, 0x11223344};
    state.lastDocumentNumber = 345;
    state.lastDocumentTime = 0x55667788;
    state.warnings = 0x05;
    const Bytes fn = param(200);
    // 9 bytes of states and time, 16 of serial number and 4 of document number make 29.
    ASSERT_EQ(fn.size(), 29u);
    EXPECT_EQ(fn[0], 3);
    EXPECT_EQ(fn[3], 1);
    EXPECT_EQ(fn[4], 0x05);
    EXPECT_EQ(getU32(&fn[5]), 0x55667788u);
    EXPECT_EQ(std::string(fn.begin() + 9, fn.begin() + 25), state.fnSerial);
    EXPECT_EQ(getU32(&fn[25]), 345u);

    const Bytes shift = param(206);
    // 1 + 2 + 2 + 4 + 4 bytes: open flag, number, receipts, opening time and last document number.
    // The last comes from the same state field that parameter 200 reports.
    ASSERT_EQ(shift.size(), 13u);
    EXPECT_EQ(shift[0], 1);
    EXPECT_EQ(getU16(&shift[1]), 12);
    EXPECT_EQ(getU16(&shift[3]), 7);
    EXPECT_EQ(getU32(&shift[5]), 0x11223344u);
    EXPECT_EQ(getU32(&shift[9]), 345u);

    state.registration = Registration{1000, "770000000001", "0000000001012345", 0x05, 0x21, 0x02, 0x08, 3};
    const Bytes reg = param(201);
    // 4 bytes of time, 12 and 16 of text, 4 from offset 32, four single bytes at 36 to 39 and a
    // 4-byte number add up to 44.
    ASSERT_EQ(reg.size(), 44u);
    EXPECT_EQ(getU32(&reg[0]), 1000u);
    EXPECT_EQ(std::string(reg.begin() + 4, reg.begin() + 16), "770000000001");
    EXPECT_EQ(std::string(reg.begin() + 16, reg.begin() + 32), "0000000001012345");
    EXPECT_EQ(reg[32], 0);
    EXPECT_EQ(reg[36], 0x05);
    EXPECT_EQ(reg[37], 0x21);
    EXPECT_EQ(reg[38], 0x02);
    EXPECT_EQ(reg[39], 0x08);
    EXPECT_EQ(getU32(&reg[40]), 3u);

    state.unsentCount = 2;
    state.unsentFirstNumber = 40;
    state.unsentFirstTime = 99;
    const Bytes ofd = param(204);
    ASSERT_EQ(ofd.size(), 12u);
    EXPECT_EQ(getU16(&ofd[2]), 2);
    EXPECT_EQ(getU32(&ofd[4]), 40u);
    EXPECT_EQ(getU32(&ofd[8]), 99u);
}

TEST_F(FremuRegister, SimpleParameters) {
    state.clock = 1614852000;
    state.ofdHost = "ofd.example.ru";
    state.ofdPort = 9999;
    state.cash = 150000;
    state.ffdKkt = 2;
    EXPECT_EQ(getU32(param(11).data()), 1614852000u);
    EXPECT_EQ(cp866ToUtf8(param(61)), "ofd.example.ru");
    // 9999 is 0x270F, sent low byte first. This field has a fixed width of two bytes.
    EXPECT_EQ(param(62), (Bytes{0x0F, 0x27}));
    // Cash is sent with only as many bytes as it needs: 150000 is 0x0249F0, so three.
    EXPECT_EQ(param(305), (Bytes{0xF0, 0x49, 0x02}));
    EXPECT_EQ(param(214), Bytes{2});
    EXPECT_EQ(cp866ToUtf8(param(207)), state.texts[207]);
    EXPECT_EQ(run(kCmdReadParam, u16Payload(4321)).code, kOutOfRange);
}

TEST_F(FremuRegister, TextParameterQuirkAddsNulAndJunk) {
    quirks.textParamNulAndJunk = true;
    state.texts[210] = "ОФД";
    // The junk follows the NUL inside the item's stated length, so a host that takes the whole
    // value as text gets it too.
    EXPECT_EQ(param(210), concat({utf8ToCp866("ОФД"), Bytes{0, 'J', 'U', 'N', 'K'}}));
}

TEST_F(FremuRegister, OverrideAnswersAnotherTag) {
    // The request names 200 but the override carries tag 201, hence the second argument to param()
    // below.
    state.paramOverrides[200] = {201, Bytes(44, 0)};
    param(200, 201);
}

TEST_F(FremuRegister, WrittenParametersAreStoredAndReadBack) {
    // A write consists of the parameter number, the length of the value and the value, here four
    // bytes for the clock.
    Bytes p;
    putU16(p, 11);
    putU16(p, 4);
    putU32(p, 1700000000);
    EXPECT_EQ(run(kCmdWriteParam, p).code, kOk);
    EXPECT_EQ(state.clock, 1700000000u);

    Bytes q;
    putU16(q, 16);
    putU16(q, 2);
    putU16(q, 0);
    EXPECT_EQ(run(kCmdWriteParam, q).code, kOk);
    EXPECT_EQ(state.paperPrint, 0);
    // Besides updating the field it controls, a write keeps the value's raw bytes under the
    // parameter number, at the width they were sent.
    EXPECT_EQ(state.written[16], (Bytes{0, 0}));

    // The length field and the data agree, so the refusal is about three bytes not being an
    // acceptable size for parameter 14.
    Bytes bad;
    putU16(bad, 14);
    putU16(bad, 3);
    bad.insert(bad.end(), {1, 2, 3});
    EXPECT_EQ(run(kCmdWriteParam, bad).code, kBadFormat);
}

TEST_F(FremuRegister, ShiftReceiptAndDocumentReadBack) {
    state.clock = 1767261600;
    ASSERT_EQ(op(2, encodeTlv(1021, textValue("Кассир"))).code, kOk);
    EXPECT_TRUE(state.shift.open);
    EXPECT_EQ(state.shift.number, 1);
    EXPECT_EQ(state.shift.openTime, 1767261600u);
    // Opening the shift makes a document of its own and moves the counter, so the receipt that
    // follows gets a later number.
    EXPECT_EQ(state.lastDocumentNumber, 2u);

    ASSERT_EQ(op(4, sale(4500)).code, kOk);
    EXPECT_EQ(state.shift.receipts, 1);
    EXPECT_EQ(state.cash, 4500u);
    const uint32_t docNo = state.lastDocumentNumber;
    // The stored sign is taken here so that the document read back can be compared with the record
    // it was built from.
    const uint32_t sign = state.documents[docNo].fiscalSign;

    const Outcome doc = op(87, encodeTlv(1040, u32Value(docNo)));
    ASSERT_EQ(doc.code, kOk);
    auto tree = parseTlv(doc.data);
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->size(), 1u);
    // The document comes back as a single outer item whose tag is the document type, 3 for the
    // receipt, with its fields as children.
    const TlvNode& d = (*tree)[0];
    EXPECT_EQ(d.tag, 3);
    EXPECT_GE(d.children.size(), 4u);
    EXPECT_EQ(d.find(1040)->number(), docNo);
    ASSERT_EQ(d.find(1077)->value.size(), 4u);
    EXPECT_EQ(d.find(1077)->number(), sign);
    EXPECT_EQ(d.find(1042)->number(), 1u);
    EXPECT_EQ(d.find(1020)->number(), 4500u);
    EXPECT_NE(d.find(1059), nullptr);
    // The sign sits near the front, inside the first 328 bytes.
    EXPECT_LT(d.value.size(), 328u);

    EXPECT_EQ(op(87, encodeTlv(1040, u32Value(9999))).code, kFnNoData);
    // Operation 87 expects a four-byte number in 1040. Two bytes are a bad field, which is a
    // different refusal from a well-formed number that does not exist.
    EXPECT_EQ(op(87, encodeTlv(1040, Bytes{1, 0})).code, kBadField);
}

TEST_F(FremuRegister, LongDocumentCarriesTheSignPastTheFirst328Bytes) {
    state.fiscalSignLast = true;
    state.shift = Shift{true, 1, 0, 0};
    Bytes items;
    // Six items with 60 characters of text each, plus their headers, come to more than 400 bytes,
    // enough to push the final item past offset 328.
    for (int i = 0; i < 6; ++i)
        items = concat({items, encodeTlv(1059, concat({encodeTlv(1030, textValue(std::string(60, 'x'))),
                                                       encodeTlv(1079, vlnValue(100))}))});
    items = concat({items, encodeTlv(1054, Bytes{1}), encodeTlv(1031, vlnValue(600))});
    ASSERT_EQ(op(4, items).code, kOk);
    const Outcome doc = op(87, encodeTlv(1040, u32Value(state.lastDocumentNumber)));
    auto tree = parseTlv(doc.data);
    ASSERT_TRUE(tree);
    const TlvNode& d = (*tree)[0];
    // The sign takes 8 bytes, 4 of header and 4 of value. A document longer than 328 + 8 whose
    // last child is the sign therefore has it starting beyond the first 328 bytes.
    EXPECT_GT(d.value.size(), 328u + 8u);
    EXPECT_EQ(d.children.back().tag, 1077);
}

TEST_F(FremuRegister, RegistrationFillsParameter201AndTheTexts) {
    // Registration is accepted in this phase; the default state is already registered and would
    // refuse it with kBadState, as the table in Refusals shows.
    state.phase = FnPhase::Ready;
    state.clock = 1700000000;
    identity.serialNumber = "0123456789";
    const Bytes items = concat({encodeTlv(1048, textValue("ООО Ромашка")), encodeTlv(1009, textValue("Адрес")),
                                encodeTlv(1018, textValue("7701234567  ")), encodeTlv(1037, textValue("0000000002")),
                                encodeTlv(1062, Bytes{0x05}), encodeTlv(900, Bytes{0x22}),
                                encodeTlv(1057, Bytes{0x00}), encodeTlv(1013, textValue("0123456789")),
                                encodeTlv(1207, Bytes{1}), encodeTlv(1221, Bytes{1}), encodeTlv(1117, textValue("a@b.ru"))});
    ASSERT_EQ(op(1, items).code, kOk);
    EXPECT_EQ(state.phase, FnPhase::Fiscal);
    const Bytes reg = param(201);
    // The time is not among the items: it comes from the register's clock at the moment of
    // registration.
    EXPECT_EQ(getU32(&reg[0]), 1700000000u);
    EXPECT_EQ(reg[36], 0x05);
    EXPECT_EQ(reg[37], 0x22);
    EXPECT_EQ(reg[39], 0x09);
    // Registering creates a document, and the parameter ends with that document's number.
    EXPECT_EQ(getU32(&reg[40]), state.lastDocumentNumber);
    EXPECT_EQ(cp866ToUtf8(param(207)), "ООО Ромашка");
    EXPECT_EQ(cp866ToUtf8(param(75)), "a@b.ru");
    EXPECT_EQ(state.documents[state.lastDocumentNumber].type, DocType::Registration);
}

// What a register refuses, and with which code.
TEST_F(FremuRegister, Refusals) {
    // Each row changes a default state just enough to provoke one refusal. An empty setup is
    // enough where the default, registered with a closed shift, already causes it.
    struct Case {
        const char* name;
        std::function<void(RegisterState&)> setup;
        uint16_t op;
        Bytes items;
        uint16_t code;
    };
    const Case cases[] = {
        {"open shift twice", [](RegisterState& s) { s.shift.open = true; }, 2, {}, kShiftOpen},
        {"close closed shift", [](RegisterState&) {}, 8, {}, kShiftClosed},
        {"receipt in closed shift", [](RegisterState&) {}, 4, sale(100), kShiftClosed},
        {"receipt unregistered", [](RegisterState& s) { s.phase = FnPhase::Ready; }, 4, sale(100), kNotRegistered},
        {"receipt without 1054", [](RegisterState& s) { s.shift.open = true; }, 4, encodeTlv(1031, vlnValue(1)), kBadFormat},
        {"registration when registered", [](RegisterState&) {}, 1, {}, kBadState},
        {"registration without data", [](RegisterState& s) { s.phase = FnPhase::Ready; }, 1,
         encodeTlv(1018, textValue("77")), kRegistrationData},
        {"re-registration without reason", [](RegisterState&) {}, 18, {}, kOutOfRange},
        {"withdraw more than cash", [](RegisterState& s) { s.shift.open = true; s.cash = 10; }, 94,
         encodeTlv(915, vlnValue(11)), kNotEnoughCash},
        {"close drive with open shift", [](RegisterState& s) { s.shift.open = true; }, 16, {}, kShiftOpen},
        {"unknown operation", [](RegisterState&) {}, 77, {}, kOutOfRange},
    };
    for (const auto& c : cases) {
        // A fresh state for each row keeps an earlier setup from influencing a later one.
        state = RegisterState{};
        c.setup(state);
        const RegisterState before = state;
        EXPECT_EQ(op(c.op, c.items).code, c.code) << c.name;
        // A refused operation must not use up a document number.
        EXPECT_EQ(state.lastDocumentNumber, before.lastDocumentNumber) << c.name;
    }
}

TEST_F(FremuRegister, ShiftOlderThan24HoursRefusesReceiptsWhenEnforced) {
    state.shiftLimit24h = true;
    state.shift = Shift{true, 1, 0, 1000};
    // Exactly 86400 seconds after opening still counts as within the limit; one second more is
    // over it.
    state.clock = 1000 + 86400;
    EXPECT_EQ(op(4, sale(1)).code, kOk);
    state.clock = 1000 + 86401;
    EXPECT_EQ(op(4, sale(1)).code, kFnShiftOver24h);
    // With the switch off the same overdue shift accepts receipts again, so the refusal depends on
    // the setting and not on age alone.
    state.shiftLimit24h = false;
    EXPECT_EQ(op(4, sale(1)).code, kOk);
}

TEST_F(FremuRegister, MalformedTlvCommandIsRefused) {
    Bytes p = tlvPayload(4, sale(1));
    // Offset 2 is the low byte of the size field, so the flip makes it differ from the real size
    // by one while the items stay intact.
    p[2] ^= 0x01;  // total no longer matches
    EXPECT_EQ(run(kCmdTlvOperation, p).code, kBadFormat);
    // A single byte is too short even for the operation number.
    EXPECT_EQ(run(kCmdTlvOperation, Bytes{0x04}).code, kBadFormat);
}

TEST_F(FremuRegister, CashInAndOut) {
    state.shift.open = true;
    EXPECT_EQ(op(93, concat({encodeTlv(1021, textValue("К")), encodeTlv(915, vlnValue(150000))})).code, kOk);
    EXPECT_EQ(op(94, encodeTlv(915, vlnValue(50000))).code, kOk);
    // 150000 paid in less 50000 taken out, starting from an empty drawer.
    EXPECT_EQ(state.cash, 100000u);
}

TEST_F(FremuRegister, BarcodeKindsAndLimits) {
    // withLength set to false sends the kind alone, with neither length nor data; kind 5 is
    // accepted only in that form.
    auto barcode = [&](uint16_t kind, const std::string& data, bool withLength = true) {
        Bytes p;
        putU16(p, kind);
        if (withLength) {
            putU16(p, static_cast<uint16_t>(data.size()));
            p.insert(p.end(), data.begin(), data.end());
        }
        return run(kCmdBarcode, p).code;
    };
    // Seven characters are the limit for kind 1, and the eighth brings a refusal. Kind 4 takes
    // 256, a length that needs both bytes of its field.
    EXPECT_EQ(barcode(1, "1234567"), kOk);
    EXPECT_EQ(barcode(1, "12345678"), kFieldTooLong);
    EXPECT_EQ(barcode(4, std::string(256, 'q')), kOk);
    EXPECT_EQ(barcode(5, "", false), kOk);
    EXPECT_EQ(barcode(5, "x"), kBadFormat);
    EXPECT_EQ(barcode(6, "x"), kOutOfRange);
    // Of the six requests only the accepted ones, kinds 1, 4 and 5, are recorded, so index 2 is
    // the last of them.
    ASSERT_EQ(state.printout.barcodes.size(), 3u);
    EXPECT_EQ(state.printout.barcodes[2].kind, 5);
}

TEST_F(FremuRegister, OfdMessageQueue) {
    EXPECT_EQ(run(kCmdOfdMessage, {}).code, kNoOfdMessages);
    const Bytes msg(40, 0x5A);
    state.ofd.outgoing.push_back(msg);
    state.ofd.firstWord = 1;
    state.ofd.secondWord = 2;
    state.unsentCount = 1;
    state.unsentFirstNumber = 5;
    const Outcome out = run(kCmdOfdMessage, {});
    ASSERT_EQ(out.code, kOk);
    // Two 32-bit words and a 16-bit message length make the 10 bytes in front of the 40-byte
    // message.
    ASSERT_EQ(out.data.size(), 10u + msg.size());
    EXPECT_EQ(getU32(&out.data[0]), 1u);
    EXPECT_EQ(getU32(&out.data[4]), 2u);
    EXPECT_EQ(getU16(&out.data[8]), msg.size());
    EXPECT_EQ(Bytes(out.data.begin() + 10, out.data.end()), msg);

    Bytes block;
    // Word 0 routes the block to the OFD answers. That also takes the message off the queue and
    // lowers the unsent count from 1 to 0.
    putU16(block, 0);
    putU16(block, 3);
    block.insert(block.end(), {7, 8, 9});
    EXPECT_EQ(run(kCmdDataBlock, block).code, kOk);
    EXPECT_TRUE(state.ofd.outgoing.empty());
    ASSERT_EQ(state.ofd.answers.size(), 1u);
    EXPECT_EQ(state.ofd.answers[0], (Bytes{7, 8, 9}));
    EXPECT_EQ(state.unsentCount, 0);
}

TEST_F(FremuRegister, PrintBlocksFeedsAndDrawer) {
    Bytes block;
    // Word 1 routes the block to the printer instead, so it must appear among the text blocks.
    putU16(block, 1);
    putU16(block, 4);
    // The block is delimited by its length, so line feed, form feed and even the NUL at the end
    // have to be kept.
    block.insert(block.end(), {'a', 0x0A, 0x0C, 0x00});
    EXPECT_EQ(run(kCmdDataBlock, block).code, kOk);
    EXPECT_EQ(run(kCmdFeedAndCut, Bytes{3, 1}).code, kOk);
    EXPECT_EQ(run(kCmdOpenDrawer, Bytes{0, 50, 1, 1}).code, kOk);
    // The drawer command needs exactly four bytes. The three-byte attempt is refused and leaves no
    // record, which is why one drawer entry is expected below.
    EXPECT_EQ(run(kCmdOpenDrawer, Bytes{0, 50, 1}).code, kBadFormat);
    ASSERT_EQ(state.printout.textBlocks.size(), 1u);
    EXPECT_EQ(state.printout.textBlocks[0], (Bytes{'a', 0x0A, 0x0C, 0x00}));
    ASSERT_EQ(state.printout.feeds.size(), 1u);
    EXPECT_EQ(state.printout.feeds[0].lines, 3);
    ASSERT_EQ(state.printout.drawers.size(), 1u);
    EXPECT_EQ(state.printout.drawers[0].time1, 50);
}

TEST_F(FremuRegister, UnknownCommandAndExtraPayload) {
    EXPECT_EQ(run(0x99, {}).code, kNoSuchCommand);
    // The identity command takes no payload, so even one surplus byte is a format error. A
    // parameter read needs two bytes, and one is refused in the same way.
    EXPECT_EQ(run(kCmdIdentity, Bytes{0}).code, kBadFormat);
    EXPECT_EQ(run(kCmdReadParam, Bytes{1}).code, kBadFormat);
}

}  // namespace
}  // namespace tv::fremu
