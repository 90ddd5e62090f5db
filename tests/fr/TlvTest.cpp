// TLV builders, list serialisation and the element reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "devices/fr/Tlv.h"

using namespace lumo::trexch;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the value into a vector so that it can be compared with, and printed beside, the expected
// bytes.
Bytes valueOf(const TlvElement& e)
{
    return Bytes(e.value().begin(), e.value().end());
}

Bytes filled(std::size_t n, std::uint8_t b = 0x5A)
{
    return Bytes(n, b);
}

// CP866 bytes of a UTF-8 text as Python's codec gives them.
std::string pythonCp866(const std::string& utf8)
{
    // The text goes to the shell as hex digits, so quotes, spaces and Cyrillic letters in it need
    // no escaping: "Ж" is passed as d096.
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    // The char must be unsigned: a negative one would give a negative index into kHex for bytes
    // from 0x80 up.
    for (unsigned char c : utf8) {
        hex += kHex[c >> 4];
        hex += kHex[c & 0x0F];
    }
    // The script writes to sys.stdout.buffer because print would encode the CP866 bytes again and
    // add a newline.
    const std::string cmd =
        "python3 -c \"import sys;sys.stdout.buffer.write(bytes.fromhex(sys.argv[1])"
        ".decode('utf-8').encode('cp866'))\" " + hex;
    // An empty result stands for "no reference available", whether the pipe fails or python3
    // prints nothing; the caller has to check for it before comparing.
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return {};
    std::string out;
    char buf[512];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Takes a string and not a char because a Cyrillic letter is two bytes in UTF-8.
std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Numbers

struct NumberCase {
    const char* name;
    TlvElement element;
    // The type the builder must set. It follows the builder that was called, not the tag: U32 on
    // 1023 is still TlvTypeUint32.
    std::uint8_t type;
    // Expected bytes, low byte first, with the number of places in front when the builder was
    // asked for it.
    Bytes value;
};

class TlvNumberTest : public ::testing::TestWithParam<NumberCase> {};

// Shortest means that zero bytes at the high end are dropped, yet at least one byte of the number
// stays. Zero is therefore {0x00} and not an empty value, and 0x01000000 keeps all four bytes
// because its zeros are at the low end.
TEST_P(TlvNumberTest, BuildsTheShortestForm)
{
    const NumberCase& c = GetParam();
    EXPECT_EQ(c.element.type, c.type);
    EXPECT_EQ(c.element.len_value(), c.value.size());
    EXPECT_EQ(valueOf(c.element), c.value);
}

// With the last argument true the places go first: 1500 is 0x05DC, so 3 places give 03 DC 05, and
// zero with 2 places gives 02 00. With false the places are dropped. The places byte is not
// counted in the eight bytes of a u64, so the largest one takes nine.
INSTANTIATE_TEST_SUITE_P(
    Builders, TlvNumberTest,
    ::testing::Values(
        NumberCase{"u32_vln_zero_is_one_byte", TlvElement::U32(1031, 0), TlvTypeUint32, {0x00}},
        NumberCase{"u32_vln_0x1234", TlvElement::U32(1031, 0x1234), TlvTypeUint32, {0x34, 0x12}},
        NumberCase{"u32_vln_high_byte_only", TlvElement::U32(1031, 0x01000000), TlvTypeUint32,
                   {0x00, 0x00, 0x00, 0x01}},
        NumberCase{"u32_vln_max", TlvElement::U32(1031, 0xFFFFFFFFu), TlvTypeUint32,
                   {0xFF, 0xFF, 0xFF, 0xFF}},
        NumberCase{"u32_fvln_1500_3_places", TlvElement::U32(1023, 1500, 3, true), TlvTypeUint32,
                   {0x03, 0xDC, 0x05}},
        NumberCase{"u32_fvln_zero", TlvElement::U32(1023, 0, 2, true), TlvTypeUint32,
                   {0x02, 0x00}},
        NumberCase{"u32_places_ignored_without_flag", TlvElement::U32(1031, 5, 3, false),
                   TlvTypeUint32, {0x05}},
        NumberCase{"u64_fvln_zero", TlvElement::U64(1023, 0, 3, true), TlvTypeUint64,
                   {0x03, 0x00}},
        NumberCase{"u64_vln_zero", TlvElement::U64(1020, 0), TlvTypeUint64, {0x00}},
        NumberCase{"u64_vln_five_bytes", TlvElement::U64(1020, 0x0100000000ull), TlvTypeUint64,
                   {0x00, 0x00, 0x00, 0x00, 0x01}},
        NumberCase{"u64_vln_max", TlvElement::U64(1020, ~0ull), TlvTypeUint64,
                   {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        NumberCase{"u64_fvln_max", TlvElement::U64(1023, ~0ull, 3, true), TlvTypeUint64,
                   {0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        NumberCase{"byte_zero_has_length_one", TlvElement::Byte(1054, 0), TlvTypeByte, {0x00}},
        NumberCase{"byte_value", TlvElement::Byte(1054, 0xFE), TlvTypeByte, {0xFE}}),
    [](const ::testing::TestParamInfo<NumberCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Strings

TEST(TlvString, MatchesPythonCp866Codec)
{
    // The sample has Ё, ё and №, which lie outside the main letter ranges of CP866, and the
    // lower-case alphabet, which CP866 splits into two separate ranges.
    const std::string text = "Кассир Ёлкин №5: привет, МИР! абвгдежзийклмнопрстуфхцчшщъыьэюяё";
    const TlvElement e = TlvElement::String(1021, text);
    const std::string expected = pythonCp866(text);
    // Without python3 the reference is empty; stopping here tells that apart from a wrong
    // recoding.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(e.type, TlvTypeString);
    EXPECT_EQ(std::string(e.value().begin(), e.value().end()), expected);
}

TEST(TlvString, FourHundredCyrillicLettersAreCutAt328Bytes)
{
    // The limit counts CP866 bytes, one per letter. The text is 800 bytes in UTF-8 and 400 after
    // recoding, so 328 letters remain; a cut made before recoding would leave 164.
    const std::string text = repeat("Ж", 400);
    const TlvElement e = TlvElement::String(1030, text);
    EXPECT_EQ(e.len_value(), TlvMaxValue);
    EXPECT_EQ(valueOf(e), Bytes(TlvMaxValue, 0x86)); // Ж in CP866
}

TEST(TlvString, ExactlyTheLimitIsKept)
{
    const TlvElement e = TlvElement::String(1030, std::string(328, 'a'));
    EXPECT_EQ(e.len_value(), 328);
}

TEST(TlvString, EmptyOrInvalidTextGivesNoValue)
{
    // "\xD0" is a lead byte with nothing after it. In "ab\xFF" the valid start is not kept either:
    // one bad byte empties the whole value, while tag and type stay set.
    for (const std::string& text : {std::string(), std::string("\xD0"), std::string("ab\xFF")}) {
        const TlvElement e = TlvElement::String(1021, text);
        EXPECT_EQ(e.tag_value, 1021);
        EXPECT_EQ(e.type, TlvTypeString);
        EXPECT_EQ(e.len_value(), 0);
        EXPECT_EQ(e.data(), nullptr);
    }
}

// ---------------------------------------------------------------------------
// Raw bytes and copies

TEST(TlvBytes, ValueIsCutAt328)
{
    const Bytes data = filled(400);
    const TlvElement e = TlvElement::Bytes(1162, data.data(), data.size());
    EXPECT_EQ(e.type, TlvTypeBinary);
    EXPECT_EQ(e.len_value(), 328);
    // A zero length and a null pointer both give an empty value; with null the stated length of 10
    // must not be read.
    EXPECT_EQ(TlvElement::Bytes(1162, data.data(), 0).len_value(), 0);
    EXPECT_EQ(TlvElement::Bytes(1162, nullptr, 10).len_value(), 0);
}

TEST(TlvElementCopy, CopyOwnsItsValue)
{
    const Bytes data = filled(10, 0x11);
    // Declared outside the block and filled by assignment, so this covers copy assignment and not
    // the copy constructor.
    TlvElement copy;
    {
        TlvElement original = TlvElement::Bytes(1078, data.data(), data.size());
        copy = original;
        // The original is first given other bytes of another length and then destroyed. A copy
        // that shared its storage would show 0x22 or read freed memory.
        original.assign(filled(3, 0x22));
    }
    EXPECT_EQ(copy.tag_value, 1078);
    EXPECT_EQ(valueOf(copy), data);
}

TEST(TlvElementCopy, ConstructorCapsTheValue)
{
    // The limit holds for the constructor as well as for the named builders.
    const TlvElement e(1078, TlvTypeBinary, filled(1000));
    EXPECT_EQ(e.len_value(), 328);
}

// ---------------------------------------------------------------------------
// STLV

namespace {

// The fill byte is the low byte of the length, so children of different sizes can be told apart in
// the parent's value. On the wire a child takes n + 4 bytes.
TlvElement childWithValue(std::uint16_t tag, std::size_t n)
{
    const Bytes v = filled(n, static_cast<std::uint8_t>(n));
    return TlvElement::Bytes(tag, v.data(), v.size());
}

} // namespace

TEST(TlvStlv, ChildrenThatWouldPassTheLimitAreLeftOut)
{
    // With their headers the children take 204, 104 and 34 bytes. The first two make 308; the
    // third would make 342, past 328.
    TlvList children;
    children.add(childWithValue(1030, 200)).add(childWithValue(1191, 100)).add(
        childWithValue(1197, 30));
    const TlvElement e = TlvElement::Stlv(1059, children);
    EXPECT_EQ(e.type, TlvTypeStlv);
    EXPECT_EQ(e.len_value(), 308);

    // The expected value is the first two children's wire forms, which shows that children are
    // kept whole and in order.
    Bytes expected;
    children.begin()->appendWire(expected);
    (children.begin() + 1)->appendWire(expected);
    EXPECT_EQ(valueOf(e), expected);
}

TEST(TlvStlv, ASingleOversizedChildGivesAnEmptyValue)
{
    TlvList children;
    // 4 + 325 is 329, one byte too many. The child is dropped and not shortened, since a cut child
    // would no longer match its own length field.
    children.add(childWithValue(1030, 325));
    const TlvElement e = TlvElement::Stlv(1059, children);
    EXPECT_EQ(e.len_value(), 0);
}

TEST(TlvStlv, EveryChildAfterTheFirstMisfitIsLeftOut)
{
    // The third child would fit on its own, but the list stops at the second.
    TlvList children;
    // 204 + 204 is over the limit. Adding the third child's 6 bytes to the first would give 210,
    // so 204 proves that nothing after the misfit is tried.
    children.add(childWithValue(1030, 200)).add(childWithValue(1191, 200)).add(
        childWithValue(1197, 2));
    EXPECT_EQ(TlvElement::Stlv(1059, children).len_value(), 204);
}

TEST(TlvStlv, ExactFitIsKept)
{
    TlvList children;
    children.add(childWithValue(1030, 324)); // 4 + 324 = 328
    EXPECT_EQ(TlvElement::Stlv(1059, children).len_value(), 328);
    EXPECT_EQ(TlvElement::Stlv(1059, TlvList{}).len_value(), 0);
}

// ---------------------------------------------------------------------------
// List wire form

TEST(TlvListWire, ElementsAreLaidEndToEndLittleEndian)
{
    TlvList list;
    list.addByte(1054, 1).addU32(1031, 0x1234).addString(1021, "Ab");
    // Each element is a two-byte tag, a two-byte length and the value, low byte first: 1054 is
    // 0x041E, written 1E 04. The sizes are 5 + 6 + 6 = 17.
    const Bytes expected = {0x1E, 0x04, 0x01, 0x00, 0x01,              // 1054
                            0x07, 0x04, 0x02, 0x00, 0x34, 0x12,        // 1031
                            0xFD, 0x03, 0x02, 0x00, 'A', 'b'};         // 1021
    EXPECT_EQ(list.wireSize(), expected.size());
    Bytes appended;
    list.appendWire(appended);
    EXPECT_EQ(appended, expected);

    // writeWire fills a buffer that already has its size and returns the number of bytes written,
    // whereas appendWire grows the vector.
    Bytes buffer(expected.size());
    EXPECT_EQ(list.writeWire(buffer), expected.size());
    EXPECT_EQ(buffer, expected);
}

TEST(TlvListWire, TooSmallBufferIsLeftUntouched)
{
    TlvList list;
    list.addByte(1054, 1).addByte(1055, 2);
    // The list needs 10 bytes and gets 9. The first element would fit in 5, but the size is
    // checked for the whole list, so not even that one is written.
    Bytes buffer(list.wireSize() - 1, 0xEE);
    EXPECT_EQ(list.writeWire(buffer), 0u);
    EXPECT_EQ(buffer, Bytes(buffer.size(), 0xEE));
}

TEST(TlvListWire, FindGivesTheFirstElementOfATag)
{
    TlvList list;
    list.addByte(1054, 1).addByte(1055, 2).addByte(1054, 3);
    // An assertion, because the next line dereferences the result; find returns null for a missing
    // tag.
    ASSERT_NE(list.find(1054), nullptr);
    EXPECT_EQ(list.find(1054)->value()[0], 1);
    EXPECT_EQ(list.find(1), nullptr);
}

// ---------------------------------------------------------------------------
// Reader

struct ReadCase {
    const char* name;
    Bytes input;
    // Added to the tag from the bytes before it is looked up: 206 with 10000 gives 10206.
    std::uint16_t tagOffset;
    bool ok;
    // Expected count after the call, on failure too: 0 when the tag is incomplete, 2 when the
    // length is, 4 when the value is.
    std::uint32_t consumed;
    std::uint16_t tag;
    Bytes value;
};

class TlvReaderTable : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TlvReaderTable, ReadsOrFailsAsTheBytesSay)
{
    const ReadCase& c = GetParam();
    std::uint32_t consumed = 0;
    // Empty input is passed as a null pointer, so the reader has to look at the size before it
    // touches the bytes.
    const std::uint8_t* at = c.input.empty() ? nullptr : c.input.data();
    if (!c.ok) {
        // Caught by hand and not with EXPECT_THROW, because the message and the count left behind
        // are checked as well.
        try {
            ReadTlv(at, static_cast<std::uint32_t>(c.input.size()), consumed, c.tagOffset);
            FAIL() << "expected an out-of-range error";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "_indata is not TLV struct");
        }
        EXPECT_EQ(consumed, c.consumed);
        return;
    }
    const TlvElement e =
        ReadTlv(at, static_cast<std::uint32_t>(c.input.size()), consumed, c.tagOffset);
    EXPECT_EQ(consumed, c.consumed);
    EXPECT_EQ(e.tag_value, c.tag);
    // The reader leaves the type binary even for a known tag such as 1012; the dictionary is not
    // applied here.
    EXPECT_EQ(e.type, TlvTypeBinary);
    EXPECT_EQ(valueOf(e), c.value);
}

// Rows go from failing headers to whole elements. In whole_value the length is 4, so 4 + 4 = 8
// bytes are consumed and the trailing 9 is left for the next read. An unknown tag is no error: it
// reads as 0 and its value is kept.
INSTANTIATE_TEST_SUITE_P(
    Reader, TlvReaderTable,
    ::testing::Values(
        ReadCase{"empty_input", {}, 0, false, 0, 0, {}},
        ReadCase{"one_byte", {0xF4}, 0, false, 0, 0, {}},
        ReadCase{"three_bytes_consume_two", {0xF4, 0x03, 0x00}, 0, false, 2, 0, {}},
        ReadCase{"length_zero_has_no_value", {0xF4, 0x03, 0x00, 0x00}, 0, true, 4, 1012, {}},
        ReadCase{"length_past_the_end",
                 {0xF4, 0x03, 0x0A, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, 0, false, 4, 0, {}},
        ReadCase{"whole_value", {0xF4, 0x03, 0x04, 0x00, 1, 2, 3, 4, 9}, 0, true, 8, 1012,
                 {1, 2, 3, 4}},
        ReadCase{"unknown_tag_reads_as_zero", {0x88, 0x13, 0x01, 0x00, 7}, 0, true, 5, 0, {7}},
        ReadCase{"tag_1084_is_not_known", {0x3C, 0x04, 0x01, 0x00, 7}, 0, true, 5, 0, {7}},
        ReadCase{"parameter_206_becomes_10206",
                 {0xCE, 0x00, 0x0D, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 10000, true,
                 17, 10206, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}},
        // 56548 + 10000 wraps to 1012 in 16 bits; the raised tag is not known.
        ReadCase{"raised_tag_does_not_wrap", {0xE4, 0xDC, 0x01, 0x00, 7}, 10000, true, 5, 0,
                 {7}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(TlvReader, LongValueIsCutButFullyConsumed)
{
    Bytes input = {0x0E, 0x27, 0x90, 0x01}; // tag 9998 (unknown), length 400
    input.resize(4 + 400, 0x33);
    std::uint32_t consumed = 0;
    const TlvElement e = ReadTlv(input.data(), static_cast<std::uint32_t>(input.size()), consumed,
                                 0);
    // The count covers the header and all 400 bytes although 328 are kept; otherwise the next read
    // would start inside this value.
    EXPECT_EQ(consumed, 404u);
    EXPECT_EQ(e.len_value(), 328);
}

TEST(TlvReader, ConsumedAddsToTheGivenCount)
{
    const Bytes input = {0xF4, 0x03, 0x01, 0x00, 9};
    std::uint32_t consumed = 100;
    TlvElement e;
    // The count is added to, not set: 100 + 4 + 1 = 105. This lets a caller run one counter
    // through a whole list.
    EXPECT_TRUE(TryReadTlv(input.data(), 5, consumed, 0, e));
    EXPECT_EQ(consumed, 105u);
}

TEST(TlvReader, RoundTripOfABuiltList)
{
    TlvList list;
    list.addString(1021, "Иванов").addU64(1023, 1500, 3, true).addByte(1054, 1);
    Bytes wire;
    list.appendWire(wire);
    // Serves as the offset of the next element and as the reader's running count. Each successful
    // read moves it by at least the four header bytes, so the loop ends.
    std::uint32_t consumed = 0;
    std::vector<TlvElement> read;
    while (consumed < wire.size())
        read.push_back(ReadTlv(wire.data() + consumed,
                               static_cast<std::uint32_t>(wire.size() - consumed), consumed, 0));
    // Must stop the test on a mismatch, because the loop below moves the list's iterator once per
    // element read. Types are not compared: the builders' types do not survive the wire.
    ASSERT_EQ(read.size(), list.size());
    auto it = list.begin();
    for (const TlvElement& e : read) {
        EXPECT_EQ(e.tag_value, it->tag_value);
        EXPECT_EQ(valueOf(e), valueOf(*it));
        ++it;
    }
}
