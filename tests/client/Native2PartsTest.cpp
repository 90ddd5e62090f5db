// The parts of the 1C method set that need no service: the settings parser,
// the error table, base64 of the XML documents and the pages (read back by
// Python's xml and base64 modules).
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "client/native2/Base64Text.h"
#include "client/native2/ErrorTable.h"
#include "client/native2/Native2Settings.h"
#include "client/native2/Pages.h"
#include "tests/client/PyOracle.h"

namespace {

using clienttest::hex;
using morlettlib::Native2Settings;

TEST(Native2Settings, DefaultsBeforeAnySetting)
{
    const Native2Settings s;
    // The field holds milliseconds while the setting and the page speak of seconds: 30 on the page
    // is 30000 here.
    EXPECT_EQ(s.timeout, 30000);  // what the settings page shows
    // Port and baud start at 0 although the page offers 50009 and 115200; the page defaults are
    // not applied to the struct.
    EXPECT_EQ(s.port, 0);
    EXPECT_EQ(s.cashBox, 0);
    EXPECT_EQ(s.baud, 0);
    EXPECT_FALSE(s.debug);
    EXPECT_TRUE(s.extCloseShift);
    EXPECT_EQ(s.uri, "");
}

TEST(Native2Settings, LeadingNumberTable)
{
    struct Case {
        const char* text;
        std::uint32_t value;
    };
    // Leading blanks and tabs are skipped, then digits are read up to the first other character,
    // so "1 2" gives 1. A sign is not a digit, so "-5" and "+5" give 0. A number past 32 bits
    // stops at 4294967295 instead of wrapping round.
    const Case cases[] = {{"50009", 50009}, {"  42x", 42},       {"\t7", 7},      {"abc", 0},
                          {"", 0},          {"-5", 0},           {"+5", 0},       {"4294967295", 4294967295u},
                          {"99999999999999999999999", 4294967295u}, {"1 2", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(Native2Settings::leadingNumber(c.text), c.value) << c.text;
}

using Set = Native2Settings::SetResult;

TEST(Native2Settings, ValuesAreParsedPerSetting)
{
    Native2Settings s;
    EXPECT_EQ(s.set("Timeout", "30"), Set::Stored);
    EXPECT_EQ(s.timeout, 30000);
    // The trailing letter is ignored, and 3600 seconds become 3600000 ms. This is the upper end of
    // the range: 3601 is refused in the table of bad values below.
    EXPECT_EQ(s.set("Timeout", " 3600s"), Set::Stored);
    EXPECT_EQ(s.timeout, 3600000);
    EXPECT_EQ(s.set("Port", "65535"), Set::Stored);
    EXPECT_EQ(s.port, 65535);
    EXPECT_EQ(s.set("CashBox", "2"), Set::Stored);
    EXPECT_EQ(s.cashBox, 2);
    EXPECT_EQ(s.set("CashBox", "0"), Set::Stored);
    EXPECT_EQ(s.cashBox, 0);
    EXPECT_EQ(s.set("Baud", " 57600bps"), Set::Stored);
    EXPECT_EQ(s.baud, 57600);
    // Flags are true for the exact word "true". Other text is not refused: it is stored as false.
    EXPECT_EQ(s.set("Debug", "True"), Set::Stored);
    EXPECT_FALSE(s.debug);
    EXPECT_EQ(s.set("Debug", "true"), Set::Stored);
    EXPECT_TRUE(s.debug);
    // The flag starts as true, so "1" visibly turns it off.
    EXPECT_EQ(s.set("ExtCloseShift", "1"), Set::Stored);
    EXPECT_FALSE(s.extCloseShift);
    EXPECT_EQ(s.set("ComDev", "COM7"), Set::Stored);
    EXPECT_EQ(s.comDev, "\\\\.\\COM7");
    EXPECT_EQ(s.set("ComDev", "com3"), Set::Stored);
    EXPECT_EQ(s.comDev, "\\\\.\\com3");
    EXPECT_EQ(s.set("ComDev", "/dev/ttyACM0"), Set::Stored);
    EXPECT_EQ(s.comDev, "/dev/ttyACM0");
    EXPECT_EQ(s.set("ComDev", "USB"), Set::Stored);
    EXPECT_EQ(s.comDev, "USB");
    // Names are matched with their case. LogPath appears on the settings page as a read-only
    // entry, so setting it is an unknown name too.
    EXPECT_EQ(s.set("port", "1"), Set::UnknownName);
    EXPECT_EQ(s.set("LogPath", "/x"), Set::UnknownName);
    EXPECT_EQ(s.port, 65535);
}

// A numeric value the later calls could not use is refused and the old
// value stays: no digits, zero where zero means nothing, past the range.
TEST(Native2Settings, RefusedNumericValuesKeepTheOldValue)
{
    struct Case {
        const char* name;
        const char* value;
    };
    // The table sits on the edges: 3601 for Timeout, 65536 for Port, 3 for CashBox. 4294967296
    // would become 0 if it wrapped at 32 bits. CashBox has no "0" row, because 0 is a valid choice
    // there.
    const Case cases[] = {
        {"Timeout", "-5"},    {"Timeout", "0"},      {"Timeout", "abc"},   {"Timeout", ""},
        {"Timeout", "  "},    {"Timeout", "3601"},   {"Timeout", "99999999999"},
        {"Port", "-5"},       {"Port", "0"},         {"Port", "abc"},      {"Port", ""},
        {"Port", "65536"},    {"Port", "70000"},
        {"CashBox", "-5"},    {"CashBox", "abc"},    {"CashBox", ""},      {"CashBox", "3"},
        {"Baud", "-5"},       {"Baud", "0"},         {"Baud", "abc"},      {"Baud", ""},
        {"Baud", "4000001"},  {"Baud", "4294967296"},
    };
    for (const auto& c : cases) {
        // Each case starts from four stored values that differ from the defaults, so a refused
        // value that reset a field, or touched a neighbouring one, would show.
        Native2Settings s;
        ASSERT_EQ(s.set("Timeout", "7"), Set::Stored);
        ASSERT_EQ(s.set("Port", "50009"), Set::Stored);
        ASSERT_EQ(s.set("CashBox", "1"), Set::Stored);
        ASSERT_EQ(s.set("Baud", "9600"), Set::Stored);
        EXPECT_EQ(s.set(c.name, c.value), Set::BadValue) << c.name << " \"" << c.value << '"';
        EXPECT_EQ(s.timeout, 7000) << c.name << " \"" << c.value << '"';
        EXPECT_EQ(s.port, 50009) << c.name << " \"" << c.value << '"';
        EXPECT_EQ(s.cashBox, 1) << c.name << " \"" << c.value << '"';
        EXPECT_EQ(s.baud, 9600) << c.name << " \"" << c.value << '"';
    }
}

TEST(Native2Settings, ModelRule)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // "245K" is the one input here that is kept; the rest end as "211K", the lower-case spelling
    // and the empty name included. The rule also writes its result back into the model field.
    for (const Case& c : {Case{"245K", "245K"}, Case{"211K", "211K"}, Case{"211k", "211K"}, Case{"XYZ", "211K"},
                          Case{"", "211K"}}) {
        Native2Settings s;
        s.set("Model", c.in);
        EXPECT_EQ(s.applyModelRule(), c.out);
        EXPECT_EQ(s.model, c.out);
    }
}

TEST(Native2ErrorTable, TextsByCode)
{
    morlettlib::LastError e;
    struct Case {
        int code;
        const char* description;
        const char* text;
    };
    // Three ways to a text are covered. Codes with a fixed text ignore the description, as 0 and
    // 624 do. 2014 lies inside the table but takes the description. Codes outside the table, such
    // as 2028, 3001 and -507, take the description as well.
    const Case cases[] = {
        {0, "ignored", "Нет ошибок"},
        {2000, "", "Ошибка обработки ответа от ККТ"},
        {2004, "ignored", "Ошибка сетевого обмена с ККТ"},
        {2008, "", "Версия протокола должна быть 2.х. Версия протокола ККТ "},
        {2013, "", "Не найден экземпляр устройства (ИДУстройства)"},
        {2014, "from the service", "from the service"},
        {2019, "", "Ошибка в параметре \"Наименование основания для коррекции\""},
        {2026, "", "Ошибка в параметре \"Адрес установки ККТ\""},
        {2027, "", "Сумма НДС указана неверно"},
        {2028, "above the table", "above the table"},
        {3001, "X", "X"},
        {-507, "Команда не реализована в данной ККТ", "Команда не реализована в данной ККТ"},
        {624, "whatever", "Сумма за единицу предмета расчета не должна превышать 10 000 000,00"},
    };
    for (const auto& c : cases) {
        // One object serves all the cases, so each call has to replace both the code and the text
        // left by the one before.
        e.SetLastErrorFromAnswer(c.code, c.description);
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.text, c.text) << c.code;
    }
    // Within 2000 to 2027 the lookup may return null for 2014 and for no other code.
    for (int code = 2000; code <= 2027; ++code)
        EXPECT_EQ(morlettlib::fixedErrorText(code) == nullptr, code == 2014) << code;
}

TEST(Native2Base64, AgreesWithPython)
{
    // Lengths 0 to 3 cover the padding forms: "a" ends in two "=", "ab" in one, "abc" in none. The
    // last sample has an explicit length because its first byte is a NUL, which would otherwise
    // end the string.
    const std::string samples[] = {"", "a", "ab", "abc", "<CheckPackage Кассир=\"Иванов\"/>", std::string("\0\xff\x10", 3)};
    for (const auto& s : samples) {
        const std::string ours = morlettlib::Base64Encode(s);
        // The sample travels as hex, so its quotes, NULs and high bytes cannot break the Python
        // source.
        const std::string theirs = clienttest::runPython(
            "import base64,sys\nsys.stdout.write(base64.b64encode(bytes.fromhex('" + hex(s) + "')).decode())\n");
        EXPECT_EQ(ours, theirs);
    }
}

TEST(Native2Base64, DecodingDropsTrailingNuls)
{
    // Six bytes go in, four of text and two NULs, and the four come back.
    EXPECT_EQ(morlettlib::Base64Decode(morlettlib::Base64Encode(std::string("<x/>\0\0", 6))), "<x/>");
    EXPECT_EQ(morlettlib::Base64Decode("PHgvPg=="), "<x/>");  // "=" decodes as zero bits, then dropped
    EXPECT_EQ(morlettlib::Base64Decode(""), "");
    // A character outside the alphabet makes the whole result empty rather than a partly decoded
    // text.
    EXPECT_EQ(morlettlib::Base64Decode("not base64!"), "");
}

// Python's ElementTree reads the page and lists, per parameter, its
// attribute names in order and its choice values.
std::string describeWithPython(const std::string& xml)
{
    // Each parameter becomes one line: name, attribute names, number of choices, whether the
    // choice values equal their texts, default. With no choices both lists are empty and compare
    // as True.
    return clienttest::runPython(
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.fromstring(bytes.fromhex('" + hex(xml) + "'))\n"
        "for page in root:\n"
        "    print('page', page.get('Caption'))\n"
        "    for group in page:\n"
        "        print('group', group.get('Caption'))\n"
        "        for p in group:\n"
        "            items = [i.get('Value') for i in p.iter('Item')]\n"
        "            texts = [i.text for i in p.iter('Item')]\n"
        "            print(p.get('Name'), ','.join(p.attrib.keys()), len(items), items == texts, p.get('DefaultValue'))\n");
}

TEST(Native2Pages, SettingsPageAsPythonReadsIt)
{
    // The ampersand and the angle brackets must be escaped in the page; Python undoes that, so the
    // expected text below holds the plain path.
    const std::string folder = "/home/Пользователь/.local/share/trv/w211 & <co>";
    const std::string described = describeWithPython(morlettlib::settingsPage(folder));
    // False after the count means that a choice shows a text different from its value, as for
    // Model and CashBox. None stands for a missing DefaultValue, as for Serial.
    const std::string expected =
        "page Параметры\n"
        "group Параметры подключения\n"
        "Model Name,Caption,TypeValue,DefaultValue 2 False 211K\n"
        "ComDev Name,Caption,TypeValue,DefaultValue,Description 53 True COM1\n"
        "Baud Name,Caption,TypeValue,DefaultValue 4 True 115200\n"
        "Serial Name,Caption,TypeValue 0 True None\n"
        "Timeout Name,Caption,TypeValue,DefaultValue 0 True 30\n"
        "CashBox Name,Caption,TypeValue,DefaultValue 3 False 0\n"
        "Debug Name,Caption,TypeValue,DefaultValue 0 True true\n"
        "ExtCloseShift Name,Caption,TypeValue,DefaultValue 0 True true\n"
        "LogPath Name,Caption,TypeValue,ReadOnly,DefaultValue 0 True " + folder + "\n"
        "page Дополнительно\n"
        "group Соединение со службой TRV_tilvard\n"
        "Uri Name,Caption,TypeValue,DefaultValue 0 True 127.0.0.1\n"
        "Port Name,Caption,TypeValue,DefaultValue 0 True 50009\n";
    EXPECT_EQ(described, expected);
}

TEST(Native2Pages, ActionsPageIsOneLine)
{
    const std::string& page = morlettlib::actionsPage();
    // The first newline found is also the last byte, so there is no other.
    EXPECT_EQ(page.find('\n'), page.size() - 1);
    // Twelve characters: ten for the closing tag, one blank and the newline. The blank is part of
    // the expected text.
    EXPECT_EQ(page.substr(page.size() - 12), "</Actions> \n");
    const std::string described = clienttest::runPython(
        "import xml.etree.ElementTree as ET\n"
        "root = ET.fromstring(bytes.fromhex('" + hex(page) + "'))\n"
        "print(root.tag, [(a.get('Name'), a.get('Caption')) for a in root])\n");
    EXPECT_EQ(described,
              "Actions [('CloseShift', 'Закрыть смену'), ('FreeDevice', 'Освободить устройство')]\n");
}

} // namespace
