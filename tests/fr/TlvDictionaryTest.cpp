// The driver's tag dictionary: known tags, value types, names, and the types
// of the published fiscal data format.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "devices/fr/Tlv.h"

using namespace lumo::trexch;

namespace {

// An element whose value is long enough for every type.
TlvElement elementOf(std::uint16_t tag, std::size_t length = 8)
{
    // Only the tag and the length matter to these tests, so the bytes are all 1. A length of 0
    // gives an element without a value.
    const std::vector<std::uint8_t> v(length, 1);
    return TlvElement::Bytes(tag, v.data(), v.size());
}

} // namespace

// Counts the entries marked as known separately from all entries, because an entry may supply a
// name without counting as known.
TEST(TlvDictionary, HoldsOneHundredSixtyKnownTags)
{
    std::size_t known = 0;
    for (const TlvTagInfo& info : TlvDictionary())
        known += info.known ? 1 : 0;
    EXPECT_EQ(known, 160u);
    EXPECT_EQ(TlvDictionary().size(), 161u); // and 1084, named but not known
}

TEST(TlvDictionary, FiveNamePairsAreShared)
{
    std::set<std::string_view> names;
    for (const TlvTagInfo& info : TlvDictionary())
        names.insert(info.name);
    // 161 entries with five names used twice leave 156 different names.
    EXPECT_EQ(names.size(), 156u);
    // Each pair joins a tag of the 1000 range with one above 10000 that carries the same name, so
    // a name cannot be turned back into a single tag.
    const std::pair<std::uint16_t, std::uint16_t> shared[] = {
        {1017, 10209}, {1036, 10212}, {1046, 10210}, {1048, 10207}, {1060, 10065}};
    for (auto [a, b] : shared)
        EXPECT_EQ(TlvTagName(a), TlvTagName(b)) << a << " " << b;
}

// Walks through all 16-bit tags and checks IsKnownTlvTag() against the type lookup, so the two
// tables cannot drift apart unnoticed.
TEST(TlvDictionary, KnownTagsAreTheTypeTableWithoutTag1084PlusTheBinaryOnes)
{
    // The counter is wider than a tag on purpose: a 16-bit one would wrap from 0xFFFF to 0 and the
    // loop would never end.
    for (std::uint32_t tag = 0; tag <= 0xFFFF; ++tag) {
        TlvElement e = elementOf(static_cast<std::uint16_t>(tag));
        bool known = false;
        bool lengthOk = false;
        const bool typed = TlvTypeOf(e, known, lengthOk) != TlvTypeBinary;
        // Binary is also the answer for tags that are not in the type table, so the lookup cannot
        // tell known binary tags from unknown ones. The eight of them are listed by hand. 10205 is
        // left out of the run because it has a type of its own, a 16-bit number.
        const bool binaryKnown = tag == 1078 || tag == 10017 || (tag >= 10200 && tag <= 10204) ||
                                 tag == 10206;
        const bool expected = (typed && tag != 1084) || binaryKnown;
        EXPECT_EQ(IsKnownTlvTag(tag) != 0, expected) << tag;
        if (expected) {
            // The function returns the tag itself for a known tag and 0 otherwise, not a plain yes
            // or no.
            EXPECT_EQ(IsKnownTlvTag(tag), tag);
        }
    }
    // Cut to 16 bits this would be 1012, a known tag. It must be rejected, so the argument may not
    // be narrowed before the lookup.
    EXPECT_EQ(IsKnownTlvTag(0x10000 + 1012), 0u);
}

TEST(TlvDictionary, NamesOfDocumentTypesAndSpecialSpellings)
{
    // The dash differs between the two names, a hyphen for tag 1 and a longer dash for tag 2. Both
    // are compared as they stand.
    EXPECT_EQ(TlvTagName(1), "Тип документа - Отчет о регистрации ККТ (заголовок)");
    EXPECT_EQ(TlvTagName(2), "Тип документа – Открытие смены (заголовок)");
    EXPECT_EQ(TlvTagName(1084), "Дополнительный реквизит пользователя (заголовок)");
    // Latin "c" in both "cумма".
    EXPECT_EQ(TlvTagName(10019),
              "Обнуление счётчиков: - c\xD1\x83мма наличных на начало смены; - c\xD1\x83мма "
              "наличных в кассе");
    // The escape is the Cyrillic letter that looks like a Latin c. Searching for the word spelled
    // with it proves that the look-alike is not used in this name.
    EXPECT_EQ(std::string(TlvTagName(10019)).find("\xD1\x81умма"), std::string::npos);
    // Unlike the error texts, the text for an unknown tag does not include its number.
    EXPECT_EQ(TlvTagName(0), "Неизвестный тег");
    EXPECT_EQ(TlvTagName(9999), "Неизвестный тег");
}

struct TypeOfCase {
    const char* name;
    std::uint16_t tag;
    std::size_t length;
    std::uint8_t type;
    // The flag set by TlvTypeOf(), which is not the same as IsKnownTlvTag(): for tag 5000 the flag
    // is true while IsKnownTlvTag() gives 0. In the cases below only tag 0 clears it.
    bool known;
    bool lengthOk;
};

class TlvTypeOfTest : public ::testing::TestWithParam<TypeOfCase> {};

TEST_P(TlvTypeOfTest, LooksUpTypeAndChecksLength)
{
    const TypeOfCase& c = GetParam();
    TlvElement e = elementOf(c.tag, c.length);
    // The type and both flags start out wrong, so the test passes only if the function writes all
    // three, even when it falls back to binary.
    e.type = 99;
    bool known = !c.known;
    bool lengthOk = !c.lengthOk;
    EXPECT_EQ(TlvTypeOf(e, known, lengthOk), c.type);
    // The type is stored in the element as well as returned.
    EXPECT_EQ(e.type, c.type);
    EXPECT_EQ(known, c.known);
    EXPECT_EQ(lengthOk, c.lengthOk);
}

// A value shorter than its type needs is read as binary with lengthOk false: tag 1038 with 3 bytes
// is binary, with 4 a 32-bit number. Strings and bytes need at least 1 byte, 16-bit numbers and
// FVLN 2, times 4. STLV has no minimum, so length 0 is accepted.
INSTANTIATE_TEST_SUITE_P(
    Dictionary, TlvTypeOfTest,
    ::testing::Values(TypeOfCase{"u32_too_short", 1038, 3, TlvTypeBinary, true, false},
                      TypeOfCase{"u32_ok", 1038, 4, TlvTypeUint32, true, true},
                      TypeOfCase{"stlv_1084", 1084, 0, TlvTypeStlv, true, true},
                      TypeOfCase{"tag_zero", 0, 4, TlvTypeBinary, false, true},
                      TypeOfCase{"not_in_table", 5000, 4, TlvTypeBinary, true, true},
                      TypeOfCase{"string_empty", 1021, 0, TlvTypeBinary, true, false},
                      TypeOfCase{"string_one", 1021, 1, TlvTypeString, true, true},
                      TypeOfCase{"byte_empty", 1054, 0, TlvTypeBinary, true, false},
                      TypeOfCase{"uint16_short", 10205, 1, TlvTypeBinary, true, false},
                      TypeOfCase{"uint16_ok", 10205, 2, TlvTypeUint16, true, true},
                      TypeOfCase{"unixtime_short", 1012, 3, TlvTypeBinary, true, false},
                      TypeOfCase{"unixtime_ok", 1012, 4, TlvTypeUnixTime, true, true},
                      TypeOfCase{"vln_one", 1020, 1, TlvTypeVln, true, true},
                      TypeOfCase{"fvln_short", 1023, 1, TlvTypeBinary, true, false},
                      TypeOfCase{"fvln_ok", 1023, 2, TlvTypeFvln, true, true},
                      TypeOfCase{"stlv_unchecked", 1059, 0, TlvTypeStlv, true, true},
                      TypeOfCase{"binary_known", 10206, 13, TlvTypeBinary, true, true}),
    [](const ::testing::TestParamInfo<TypeOfCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Types of the published fiscal data format (ФФД 1.05), written down by hand
// from the format's attribute list, against the driver's dictionary.

namespace {

// Kept apart from the driver's constants so that the table below can state what the format says,
// whatever the driver does.
enum class Ffd { String, Byte, Uint32, UnixTime, Vln, Fvln, Stlv, ByteArray };

// The switch has no default branch, which lets the compiler warn when a new enumerator is not
// handled. The return after it serves values outside the enumeration.
std::uint8_t driverTypeOf(Ffd t)
{
    switch (t) {
    case Ffd::String: return TlvTypeString;
    case Ffd::Byte: return TlvTypeByte;
    case Ffd::Uint32: return TlvTypeUint32;
    case Ffd::UnixTime: return TlvTypeUnixTime;
    case Ffd::Vln: return TlvTypeVln;
    case Ffd::Fvln: return TlvTypeFvln;
    case Ffd::Stlv: return TlvTypeStlv;
    case Ffd::ByteArray: return TlvTypeBinary;
    }
    return TlvTypeBinary;
}

struct FfdRow {
    std::uint16_t tag;
    Ffd ffdType;
    // Where the driver deliberately reads the tag otherwise: its type and why.
    int driverType = -1;
    // Being non-null is what makes driverType count. A row with a reason must therefore also give
    // the type, otherwise -1 would be cast to 255 and match nothing.
    const char* difference = nullptr;
};

// Needs a row for each dictionary tag below 100, except 7, and from 1000 to 1999, which the last
// test enforces. Rows for tags the dictionary lacks are allowed, as 1199 and 1200 show.
const FfdRow kFfdTable[] = {
    {1, Ffd::Stlv}, {2, Ffd::Stlv}, {3, Ffd::Stlv}, {4, Ffd::Stlv}, {5, Ffd::Stlv},
    {6, Ffd::Stlv}, {11, Ffd::Stlv}, {21, Ffd::Stlv}, {31, Ffd::Stlv}, {41, Ffd::Stlv},
    {1005, Ffd::String}, {1008, Ffd::String}, {1009, Ffd::String}, {1012, Ffd::UnixTime},
    {1013, Ffd::String}, {1016, Ffd::String}, {1017, Ffd::String}, {1018, Ffd::String},
    {1020, Ffd::Vln}, {1021, Ffd::String}, {1023, Ffd::Fvln}, {1026, Ffd::String},
    {1030, Ffd::String}, {1031, Ffd::Vln}, {1036, Ffd::String}, {1037, Ffd::String},
    {1038, Ffd::Uint32}, {1040, Ffd::Uint32}, {1042, Ffd::Uint32}, {1043, Ffd::Vln},
    {1044, Ffd::String}, {1046, Ffd::String}, {1048, Ffd::String}, {1054, Ffd::Byte},
    {1055, Ffd::Byte}, {1057, Ffd::Byte}, {1059, Ffd::Stlv}, {1060, Ffd::String},
    {1062, Ffd::Byte}, {1073, Ffd::String}, {1074, Ffd::String}, {1075, Ffd::String},
    {1077, Ffd::ByteArray, TlvTypeUint32,
     "the document's fiscal sign is 6 bytes in the format; the driver reads the 4-byte number"},
    {1078, Ffd::ByteArray}, {1079, Ffd::Vln}, {1081, Ffd::Vln}, {1084, Ffd::Stlv},
    {1085, Ffd::String}, {1086, Ffd::String}, {1097, Ffd::Uint32}, {1098, Ffd::UnixTime},
    {1101, Ffd::Byte}, {1102, Ffd::Vln}, {1103, Ffd::Vln}, {1104, Ffd::Vln}, {1105, Ffd::Vln},
    {1106, Ffd::Vln}, {1107, Ffd::Vln}, {1117, Ffd::String}, {1126, Ffd::Byte},
    {1162, Ffd::ByteArray, TlvTypeString,
     "the nomenclature code is a byte array in the format; the driver logs it as text"},
    {1171, Ffd::String}, {1173, Ffd::Byte}, {1174, Ffd::Stlv}, {1177, Ffd::String},
    {1178, Ffd::UnixTime}, {1179, Ffd::String}, {1187, Ffd::String}, {1191, Ffd::String},
    {1192, Ffd::String}, {1193, Ffd::Byte}, {1197, Ffd::String}, {1203, Ffd::String},
    {1207, Ffd::Byte}, {1212, Ffd::Byte}, {1214, Ffd::Byte}, {1215, Ffd::Vln},
    {1216, Ffd::Vln}, {1217, Ffd::Vln}, {1221, Ffd::Byte}, {1222, Ffd::Byte},
    {1223, Ffd::Stlv}, {1224, Ffd::Stlv}, {1225, Ffd::String}, {1226, Ffd::String},
    {1227, Ffd::String}, {1228, Ffd::String}, {1229, Ffd::Vln}, {1230, Ffd::String},
    {1231, Ffd::String},
    // Attributes of the format the driver has no entry for: read as binary.
    {1199, Ffd::Byte, TlvTypeBinary, "VAT rate of a position: not in the driver's dictionary"},
    {1200, Ffd::Vln, TlvTypeBinary, "VAT sum of a position: not in the driver's dictionary"},
};

} // namespace

TEST(TlvDictionary, AgreesWithThePublishedFormatExceptWhereNoted)
{
    for (const FfdRow& row : kFfdTable) {
        // Eight bytes satisfy the length check of each type, so a binary result comes from the
        // tables and not from a short value.
        TlvElement e = elementOf(row.tag, 8);
        bool known = false;
        bool lengthOk = false;
        const std::uint8_t type = TlvTypeOf(e, known, lengthOk);
        const std::uint8_t expected =
            row.difference != nullptr ? static_cast<std::uint8_t>(row.driverType)
                                      : driverTypeOf(row.ffdType);
        EXPECT_EQ(type, expected) << "tag " << row.tag
                                  << (row.difference ? std::string(": ") + row.difference : "");
        if (row.difference != nullptr) {
            // Keeps the exceptions honest: a row whose noted driver type equals the format's own
            // type is no exception and fails here.
            EXPECT_NE(type, driverTypeOf(row.ffdType)) << "tag " << row.tag
                                                       << " no longer differs";
        }
    }
}

// The opposite direction to the previous test: that one starts from the hand table and would not
// notice a dictionary entry that nobody had compared with the format.
TEST(TlvDictionary, EveryFormatAttributeOfTheDictionaryIsInTheHandTable)
{
    std::set<std::uint16_t> table;
    for (const FfdRow& row : kFfdTable)
        table.insert(row.tag);
    for (const TlvTagInfo& info : TlvDictionary()) {
        // Selects document types below 100 and attributes from 1000 to 1999. Tags above 10000 are
        // not part of the comparison.
        const bool formatTag = (info.tag >= 1000 && info.tag < 2000) || info.tag < 100;
        if (formatTag && info.tag != 7) { // 7 is the operator's confirmation, not a document type
            EXPECT_TRUE(table.count(info.tag)) << info.tag;
        }
    }
}
