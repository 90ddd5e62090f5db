/*
 * Feeds hand-built records to the parsers of the register's parameters and checks each field they
 * fill. Numbers lie low byte first, and most bytes differ from their neighbours, so a wrong offset
 * or byte order shows up in the values. Each parser is also given a record one byte short, which
 * it must refuse.
 */
#include <gtest/gtest.h>

#include "devices/fr/FrParams.h"
#include "tests/frlink/PtyPeer.h"

namespace {

using frlinktest::Bytes;
using namespace lumo::trexch;

// Builds 29 bytes: phase, document type, two flags, warnings, a four-byte time, 16 characters of
// serial number and a four-byte document number. The time bytes 10 20 30 40 read as 0x40302010.
Bytes fnStatus(uint8_t phase, uint8_t doc)
{
    Bytes v{phase, doc, 1, 1, 0x09, 0x10, 0x20, 0x30, 0x40};
    const std::string serial = "9999078902001234";
    v.insert(v.end(), serial.begin(), serial.end());
    v.insert(v.end(), {0x78, 0x56, 0x34, 0x12});
    return v;
}

TEST(FrlinkParams, FiscalDriveStatus)
{
    FnStatus st;
    Bytes v = fnStatus(3, 2);
    ASSERT_TRUE(ParseFnStatus(v.data(), v.size(), st));
    EXPECT_EQ(st.phase, 3);
    EXPECT_EQ(st.documentType, 2);
    EXPECT_TRUE(st.documentDataReceived);
    EXPECT_TRUE(st.shiftOpen);
    EXPECT_EQ(st.warnings, 0x09);
    EXPECT_EQ(st.lastDocumentTime, 0x40302010u);
    EXPECT_EQ(st.fnSerialNumber, "9999078902001234");
    EXPECT_EQ(st.lastDocumentNumber, 0x12345678u);

    // Values outside their sets leave the fields as they were.
    v = fnStatus(2, 3);
    // This flag behaves differently from phase and type: 2 does not count as true, and the field
    // is overwritten, clearing what the first parse left in st.
    v[2] = 2;
    ASSERT_TRUE(ParseFnStatus(v.data(), v.size(), st));
    EXPECT_EQ(st.phase, 3);
    EXPECT_EQ(st.documentType, 2);
    EXPECT_FALSE(st.documentDataReceived);

    v.push_back(0xEE);  // extra bytes are ignored
    EXPECT_TRUE(ParseFnStatus(v.data(), v.size(), st));
    // The vector holds 30 bytes by now; the size passed in is what counts.
    EXPECT_FALSE(ParseFnStatus(v.data(), 28, st));
    EXPECT_FALSE(ParseFnStatus(nullptr, 0, st));
}

TEST(FrlinkParams, RegistrationData)
{
    Bytes v{0x01, 0x02, 0x03, 0x04};
    const std::string inn = "7700000000";
    v.insert(v.end(), inn.begin(), inn.end());
    // The tax number has a field of 12 bytes after the four of the time: ten digits and two zero
    // bytes reach offset 16. The parsed string must come back without the padding.
    v.resize(16, 0);
    const std::string reg = "00000000010123456789";  // all 20 bytes, no NUL
    v.insert(v.end(), reg.begin(), reg.end());
    // Four single-byte flag sets, then the document number 10 in four bytes: 16 + 20 + 8 = 44.
    v.insert(v.end(), {0x05, 0x21, 0x40, 0x08, 0x0A, 0x00, 0x00, 0x00});
    ASSERT_EQ(v.size(), 44u);
    RegistrationInfo r;
    ASSERT_TRUE(ParseRegistrationInfo(v.data(), v.size(), r));
    EXPECT_EQ(r.registrationTime, 0x04030201u);
    EXPECT_EQ(r.inn, "7700000000");
    EXPECT_EQ(r.regNumber, reg);
    EXPECT_EQ(r.taxSystems, 0x05);
    EXPECT_EQ(r.workModes, 0x21);
    EXPECT_EQ(r.agents, 0x40);
    EXPECT_EQ(r.extraFlags, 0x08);
    EXPECT_EQ(r.registrationDocumentNumber, 10u);
    EXPECT_FALSE(ParseRegistrationInfo(v.data(), 43, r));
}

TEST(FrlinkParams, UnsentDocumentsAndShift)
{
    // The count 03 01 reads as 0x0103, that is 259.
    const Bytes unsent{1, 2, 0x03, 0x01, 0x10, 0, 0, 0, 0x20, 0, 0, 0};
    UnsentDocuments u;
    ASSERT_TRUE(ParseUnsentDocuments(unsent.data(), unsent.size(), u));
    EXPECT_EQ(u.state, 1);
    EXPECT_EQ(u.readState, 2);
    EXPECT_EQ(u.count, 0x0103);
    EXPECT_EQ(u.firstNumber, 0x10u);
    EXPECT_EQ(u.firstTime, 0x20u);
    EXPECT_FALSE(ParseUnsentDocuments(unsent.data(), 11, u));

    // Thirteen bytes: state, number (0C 00 is 12), receipts, opening time and last document (0x63
    // is 99).
    const Bytes shift{1, 0x0C, 0x00, 0x05, 0x00, 0x01, 0x02, 0x03, 0x04, 0x63, 0, 0, 0};
    ShiftStatus s;
    ASSERT_TRUE(ParseShiftStatus(shift.data(), shift.size(), s));
    EXPECT_TRUE(s.open());
    EXPECT_EQ(s.number, 12);
    EXPECT_EQ(s.receiptCount, 5);
    EXPECT_EQ(s.openTime, 0x04030201u);
    EXPECT_EQ(s.lastDocumentNumber, 99u);
    EXPECT_FALSE(ParseShiftStatus(shift.data(), 12, s));
}

}  // namespace
