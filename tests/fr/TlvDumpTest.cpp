// Text dump of TLV lists for the log, UTC times and texts of elements.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "devices/fr/Tlv.h"

using namespace lumo::trexch;

namespace {

// The vector is local to the call, so the element must hold its own copy of the bytes. Bytes()
// gives it the binary type, which leaves DumpTlv to pick the printed form from the tag.
TlvElement raw(std::uint16_t tag, std::vector<std::uint8_t> v)
{
    return TlvElement::Bytes(tag, v.data(), v.size());
}

// depth is the number of tabs before the outer braces; a nested structure gets one more.
std::string dump(const TlvList& list, int depth = 1)
{
    std::ostringstream out;
    DumpTlv(list, out, depth);
    return out.str();
}

std::string dumpOne(TlvElement e, int depth = 0)
{
    TlvList list;
    list.add(std::move(e));
    return dump(list, depth);
}

} // namespace

// One row: an element and the single line its value must print. The name becomes the test's
// suffix, so it has to be unique and made of letters, digits and underscores.
struct ValueLineCase {
    const char* name;
    TlvElement element;
    std::string line; // the value line, without its newline
};

class TlvDumpValueLine : public ::testing::TestWithParam<ValueLineCase> {};

TEST_P(TlvDumpValueLine, PrintsTheValueByType)
{
    const ValueLineCase& c = GetParam();
    const std::string text = dumpOne(c.element);
    // The newlines on both sides make this a whole-line match: ".5" cannot pass for ".500", and
    // depth 0 means no tab stands before the line.
    EXPECT_NE(text.find("\n" + c.line + "\n"), std::string::npos) << text;
}

// Rows made with raw() print by the tag's dictionary type, rows from a typed builder by the
// builder's type. For 1023 the first byte is the number of decimal places and the rest a
// little-endian number: 03 E8 03 is 1000 with 3 places, so 1.000. Read as a plain u64 the same
// layout gives another number: 1500 with 3 places is 03 DC 05, that is 0x05DC03 = 384003. A value
// too short for its dictionary type falls back to hex bytes, each followed by a space.
INSTANTIATE_TEST_SUITE_P(
    Dump, TlvDumpValueLine,
    ::testing::Values(
        ValueLineCase{"fvln_with_point", raw(1023, {0x03, 0xE8, 0x03}), "data_fvln_value = 1.000"},
        ValueLineCase{"fvln_point_in_front", raw(1023, {0x03, 0x05}), "data_fvln_value = .5"},
        ValueLineCase{"fvln_no_places", raw(1023, {0x00, 0x07}), "data_fvln_value = 7"},
        ValueLineCase{"fvln_as_many_digits_as_places", raw(1023, {0x03, 0xF4, 0x01}),
                      "data_fvln_value = .500"},
        // A quantity built as u64 with places keeps its builder type.
        ValueLineCase{"u64_with_places_prints_raw", TlvElement::U64(1023, 1500, 3, true),
                      "data_uint64t_value = 384003"},
        ValueLineCase{"u32_builder", TlvElement::U32(1031, 0x1234), "data_uint32t_value = 4660"},
        ValueLineCase{"vln_by_dictionary", raw(1031, {0x34, 0x12}), "data_vln_value = 4660"},
        ValueLineCase{"byte", raw(1054, {0xFE, 0x01}), "data_uint8t_value = 254"},
        ValueLineCase{"uint16_uses_two_bytes", raw(10205, {0x05, 0x01, 0x07}),
                      "data_uint16t_value = 261"},
        ValueLineCase{"uint32_by_dictionary", raw(1038, {0x01, 0x00, 0x00, 0x80}),
                      "data_uint32t_value = 2147483649"},
        ValueLineCase{"unixtime", raw(1012, {0x6E, 0xB4, 0x40, 0x60}),
                      "data_unixtime_value = 2021-03-04T10:20:30"},
        ValueLineCase{"too_short_prints_binary", raw(1038, {0x0A, 0xFF, 0x00}),
                      "data_binary_value = 0a ff 00 "},
        ValueLineCase{"unknown_tag_binary", raw(5000, {0xAB}), "data_binary_value = ab "},
        ValueLineCase{"string", TlvElement::String(1021, "Иванов И.И."),
                      "data_string_value = Иванов И.И."}),
    [](const ::testing::TestParamInfo<ValueLineCase>& info) {
        return std::string(info.param.name);
    });

// The children are read back from the parent's bytes, where no builder type is kept, so the U64
// quantity prints by dictionary as 1.500 and not as a raw integer. The parent's length is 15: 4 +
// 4 for the name and 4 + 3 for the quantity. Tag 5000 keeps its number here because the element
// was built directly and not read from bytes.
TEST(TlvDump, WholeListWithNestedStructure)
{
    TlvList position;
    position.addString(1030, "Хлеб").addU64(1023, 1500, 3, true);
    TlvList list;
    list.addStlv(1059, position).addByte(1054, 1).add(raw(5000, {0x01, 0x02}));

    const std::string expected =
        "\t{\n"
        "\ttag_value = 1059 name=Предмет расчета (заголовок)\n"
        "\tlen_value = 15\n"
        "\t\t{\n"
        "\t\ttag_value = 1030 name=Наименование предмета расчета\n"
        "\t\tlen_value = 4\n"
        "\t\tdata_string_value = Хлеб\n"
        "\t\ttag_value = 1023 name=Количество\n"
        "\t\tlen_value = 3\n"
        "\t\tdata_fvln_value = 1.500\n"
        "\t\t}\n"
        "\ttag_value = 1054 name=Признак расчета\n"
        "\tlen_value = 1\n"
        "\tdata_uint8t_value = 1\n"
        "\ttag_value = 5000 name=Неизвестный тег\n"
        "\tlen_value = 2\n"
        "\tdata_binary_value = 01 02 \n"
        "\t}\n";
    EXPECT_EQ(dump(list), expected);
}

TEST(TlvDump, BrokenStructureStopsSplittingAndKeepsWhatWasRead)
{
    TlvList list;
    // A child 1012 with one value byte, then one stray byte; the unknown
    // child tag 5000 shows as 0.
    list.add(raw(1059, {0xF4, 0x03, 0x01, 0x00, 0x07, 0x88, 0x13, 0x00, 0x00, 0xFF}));
    // The header needs four bytes and only FF is left, so splitting ends there. The error line
    // stands ahead of the block, and both children read before the stray byte are still printed.
    // The child 1012 has one byte where a time needs four, hence the binary form.
    const std::string expected =
        "{\n"
        "tag_value = 1059 name=Предмет расчета (заголовок)\n"
        "len_value = 10\n"
        "error parse TLV struct\n"
        "\t{\n"
        "\ttag_value = 1012 name=Дата, время\n"
        "\tlen_value = 1\n"
        "\tdata_binary_value = 07 \n"
        "\ttag_value = 0 name=Неизвестный тег\n"
        "\tlen_value = 0\n"
        "\tdata_binary_value = \n"
        "\t}\n"
        "}\n";
    EXPECT_EQ(dump(list, 0), expected);
}

TEST(TlvDump, EmptyListAndEmptyStructure)
{
    // An empty list still prints its pair of braces at the given depth.
    EXPECT_EQ(dump(TlvList{}, 2), "\t\t{\n\t\t}\n");
    TlvList list;
    // A structure without children has length 0 but keeps its type, so it shows an empty block and
    // no value line.
    list.addStlv(1174, TlvList{});
    EXPECT_EQ(dump(list, 0),
              "{\ntag_value = 1174 name=Основание для коррекции (заголовок)\nlen_value = 0\n"
              "\t{\n\t}\n}\n");
}

// The first four bytes are taken as an unsigned little-endian number of seconds. A fifth byte is
// ignored, FF FF FF FF is a date in 2106 and not one second before 1970, and three bytes give an
// empty text.
TEST(TlvUnixTime, BreaksDownAsUtc)
{
    EXPECT_EQ(FormatUnixTime(raw(1012, {0x6E, 0xB4, 0x40, 0x60})), "2021-03-04T10:20:30");
    EXPECT_EQ(FormatUnixTime(raw(1012, {0, 0, 0, 0, 0x55})), "1970-01-01T00:00:00");
    EXPECT_EQ(FormatUnixTime(raw(1012, {0xFF, 0xFF, 0xFF, 0xFF})), "2106-02-07T06:28:15");
    EXPECT_EQ(FormatUnixTime(raw(1012, {1, 2, 3})), "");
}

TEST(TlvText, StringValueUpToTheFirstZeroRecodedToUtf8)
{
    TlvElement e = TlvElement::String(10207, "ООО Ромашка");
    EXPECT_EQ(TlvText(e), "ООО Ромашка");

    // The first three bytes are "При" in CP866. The 0x41 after the zero must not show up in the
    // text.
    const std::vector<std::uint8_t> withZero = {0x8F, 0xE0, 0xA8, 0x00, 0x41};
    TlvElement z(10208, TlvTypeString, withZero);
    EXPECT_EQ(TlvText(z), "При");

    EXPECT_EQ(TlvText(raw(10207, {0x41})), ""); // not typed as a string
    EXPECT_EQ(TlvText(TlvElement::String(10207, "")), "");
}
