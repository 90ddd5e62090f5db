/*
 * Builds the two XML texts that describe the driver to the host. The settings page is assembled
 * from tables of parameters: each table becomes one page with one group, and each parameter one
 * element, with a choice list if it has choices. The log folder is known only at run time, so the
 * table holds a mark that is replaced, after escaping, once the whole page is written. The actions
 * page is a constant built on first use.
 */
#include "client/native2/Pages.h"

#include <string>
#include <utility>
#include <vector>

namespace morlettlib {

namespace {

using Choice = std::pair<std::string, std::string>;  // Value, shown text

// The tables below fill this with brace lists by position, so a member added or moved here shifts
// the meaning of every row.
struct Parameter {
    std::string name, caption, typeValue;
    bool readOnly = false;
    std::string defaultValue;  // empty: no DefaultValue attribute
    std::string description;   // empty: no Description attribute
    std::vector<Choice> choices;
};

// For lists where the stored value and the shown text are the same.
std::vector<Choice> sameText(const std::vector<std::string>& values)
{
    std::vector<Choice> out;
    for (const auto& v : values)
        out.emplace_back(v, v);
    return out;
}

// Both ends are included: "COM" with 1 and 32 adds 32 entries. With first above last nothing is
// added.
void appendNumbered(std::vector<std::string>& v, const std::string& prefix, int first, int last)
{
    for (int i = first; i <= last; ++i)
        v.push_back(prefix + std::to_string(i));
}

// The list opens with a bare "USB" before "USB1" to "USB6"; with the other ranges it comes to 53
// entries, shown in this order.
std::vector<Choice> portChoices()
{
    std::vector<std::string> v{"USB"};
    appendNumbered(v, "USB", 1, 6);
    appendNumbered(v, "COM", 1, 32);
    appendNumbered(v, "/dev/ttyS", 0, 1);
    appendNumbered(v, "/dev/ttyUSBS", 0, 4);
    appendNumbered(v, "/dev/ttyACM", 0, 4);
    appendNumbered(v, "/dev/rfcomm", 0, 1);
    return sameText(v);
}

// Every occurrence of this mark in the finished page is replaced by the folder, so no other
// caption, default or description may contain it.
constexpr const char* kLogPathMark = "%LP%";

// Apart from "LogPath", the names must match those that Native2Settings::set compares with, or the
// host's value is refused as unknown. "LogPath" is read-only and set() has no such name. The
// defaults are page text only; nothing here writes them into the settings.
std::vector<Parameter> connectionParameters()
{
    return {
        {"Model", "Модель ККТ", "String", false, "211K", "",
         {{"211K", "Вельмар-211К"}, {"245K", "Вельмар 207К, 241К, 223К, 245К"}}},
        {"ComDev", "Наименование порта", "String", false, "COM1",
         "Наименование коммуникационного порта в системе. Примеры: USB, COM1, COM2, /dev/ttyUSB0, и тд.",
         portChoices()},
        {"Baud", "Скорость порта", "Number", false, "115200", "", sameText({"9600", "19200", "57600", "115200"})},
        {"Serial", "Заводской номер", "String", false, "", "", {}},
        {"Timeout", "Таймаут (сек)", "Number", false, "30", "", {}},
        {"CashBox", "Денежный ящик", "Number", false, "0", "",
         {{"0", "Не использовать"}, {"1", "Открывать перед печатью"}, {"2", "Открывать после печати"}}},
        {"Debug", "Записывать подробный лог", "Boolean", false, "true", "", {}},
        {"ExtCloseShift", "Выводить итоги по закрытию смены", "Boolean", false, "true", "", {}},
        {"LogPath", "Каталог лог файлов", "String", true, kLogPathMark, "", {}},
    };
}

std::vector<Parameter> serviceParameters()
{
    return {
        {"Uri", "Адрес службы", "String", false, "127.0.0.1", "", {}},
        {"Port", "TCP порт", "Number", false, "50009", "", {}},
    };
}

// Works through the input once and appends to a separate string, so the ampersand of one
// replacement is not escaped again. Quotes are replaced too because the result lands inside a
// quoted attribute. Bytes of multi-byte UTF-8 characters pass unchanged.
std::string escapeXml(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// Values are written without escaping, as they come from the constant tables above; a new row
// containing XML special characters must hold them already escaped.
void writeParameter(const Parameter& p, std::string& out)
{
    out += "\t\t\t<Parameter Name=\"" + p.name + "\" Caption=\"" + p.caption + "\" TypeValue=\"" + p.typeValue + "\"";
    if (p.readOnly)
        out += " ReadOnly=\"true\"";
    if (!p.defaultValue.empty())
        out += " DefaultValue=\"" + p.defaultValue + "\"";
    if (!p.description.empty())
        out += " Description=\"" + p.description + "\"";
    // Without choices the element closes itself; otherwise it stays open for the list and is
    // closed at the end.
    if (p.choices.empty()) {
        out += "/>\n";
        return;
    }
    out += ">\n\t\t\t\t<ChoiceList>\n";
    for (const auto& [value, text] : p.choices)
        out += "\t\t\t\t\t<Item Value=\"" + value + "\">" + text + "</Item>\n";
    out += "\t\t\t\t</ChoiceList>\n\t\t\t</Parameter>\n";
}

void writePage(const std::string& caption, const std::string& group, const std::vector<Parameter>& params,
               std::string& out)
{
    out += "\t<Page Caption=\"" + caption + "\">\n\t\t<Group Caption=\"" + group + "\">\n";
    for (const auto& p : params)
        writeParameter(p, out);
    out += "\t\t</Group>\n\t</Page>\n";
}

} // namespace

std::string settingsPage(std::string_view logBaseFolder)
{
    std::string page = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Settings>\n";
    writePage("Параметры", "Параметры подключения", connectionParameters(), page);
    writePage("Дополнительно", "Соединение со службой TRV_tilvard", serviceParameters(), page);
    page += "</Settings>\n";
    // The folder is outside text: escaped so that it cannot break the page.
    const std::string folder = escapeXml(logBaseFolder);
    const std::string mark = kLogPathMark;
    // The search resumes behind the inserted folder. Starting again at pos would find the mark
    // inside a folder name that contains it and never finish.
    for (auto pos = page.find(mark); pos != std::string::npos; pos = page.find(mark, pos + folder.size()))
        page.replace(pos, mark.size(), folder);
    return page;
}

const std::string& actionsPage()
{
    // Built once and kept until the process ends, so the returned reference stays valid for
    // callers.
    static const std::string page =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"
        " \t<Actions>"
        " \t<Action Name=\"CloseShift\" Caption=\"Закрыть смену\"/>"
        " \t<Action Name=\"FreeDevice\" Caption=\"Освободить устройство\"/>"
        "</Actions> \n";
    return page;
}

} // namespace morlettlib
