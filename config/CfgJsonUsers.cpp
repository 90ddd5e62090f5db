// Settings JSON sections "usrs", "opts", "hdrs" and "ends": lists of users,
// numbered options and receipt header and trailer lines.

#include "common/Encoding.h"
#include "common/Logger.h"
#include "config/CfgJsonFields.h"
#include "config/KkmCfg.h"

namespace lumo::trexch {

namespace {

using namespace cfgjson;

// The register keeps room for 98 options whatever the page sends.
constexpr std::uint32_t kOptionSlots = 98;
// The JSON of the two line sections carries no type, so jsonToText stamps one of these codes on
// the message it fills.
constexpr std::uint32_t kTextTypeHdr = 1;
constexpr std::uint32_t kTextTypeEnd = 2;

// One table drives both directions, so UsersToJSON and JSONToUsers cannot drift apart. The tax
// number row is the one whose two names differ.
const Key kUserKeys[] = {
    {"Num", "Num", Kind::U32},     {"Type", "Type", Kind::U32}, {"Flags", "Flags", Kind::U32},
    {"FlagsMask", "FlagsMask", Kind::U32}, {"Passw", "Passw", Kind::Text}, {"Name", "Name", Kind::Text},
    {"Post", "Post", Kind::Text},  {"INN", "InnStr", Kind::Text},
};

// "Name" and "Desc" of an option come from the option tables, not the message.
const Key kOptionKeys[] = {
    {"Num", "Num", Kind::U32},
    {"ValueStr", "ValueStr", Kind::Text},
};

const Key kTextKeys[] = {
    {"Num", "Num", Kind::U32},
    {"Font", "Font", Kind::U32},
    {"Str", "Str", Kind::Text},
};

// A number without a table row still gets a title: 120, if unlisted, becomes "Опция №120".
std::string optionName(std::uint32_t num)
{
    auto it = OptionNames.find(num);
    return it != OptionNames.end() ? it->second : "Опция №" + std::to_string(num);
}

// An unknown number gives an empty text, so "Desc" is present for every option.
std::string optionHelp(std::uint32_t num)
{
    auto it = OptionHelp.find(num);
    return it != OptionHelp.end() ? it->second : std::string();
}

json::Value optionToJson(const PrDataOption_T& opt)
{
    json::Object obj;
    // The table's keys go first, then the two texts looked up by number. As kOptionKeys lacks
    // both, JSONToOpts does not ask for them when the page sends them back.
    writeKeys(opt, kOptionKeys, obj);
    obj.emplace_back("Name", optionName(opt.num()));
    obj.emplace_back("Desc", optionHelp(opt.num()));
    return json::Value(std::move(obj));
}

// Reads every `key` array of `in`: `count` is told each element's array size
// before the element is looked at, `add` makes the list item an object fills.
template <class Count, class Add>
void readList(const json::Object& in, const char* key, std::span<const Key> keys, Count count, Add add)
{
    forEachSection(in, key, json::Kind::Array, [&](const json::Value& arr) {
        for (const json::Value& el : arr.getArray()) {
            // The call sits inside the loop, so an empty array leaves the count field as it was.
            count(static_cast<std::uint32_t>(arr.getArray().size()));
            // The item is created only for an object; any other element adds nothing to the list.
            if (el.isObject())
                readKeys(el.getObject(), keys, *add());
        }
    });
}

template <class T>
int textToJson(const T& in, const char* key, json::Object& out)
{
    out.emplace_back(key, listToArray(in, "Strings", kTextKeys));
    return 0;
}

// Both line messages have the same setters, so one template fills either; the caller supplies the
// key and the type code.
template <class T>
int jsonToText(const json::Object& in, const char* key, std::uint32_t type, T& out)
{
    readList(
        in, key, kTextKeys,
        [&](std::uint32_t n) {
            // Set together with the count, so a missing or empty section leaves the type unset
            // too.
            out.set_type(type);
            out.set_countstrings(n);
        },
        [&] { return out.add_strings(); });
    return 0;
}

}  // namespace

int KkmCfg::UsersToJSON(const PrCfgUsers_T& in, json::Object& out)
{
    out.emplace_back("usrs", listToArray(in, "Users", kUserKeys));
    return 0;
}

int KkmCfg::JSONToUsers(const json::Object& in, PrCfgUsers_T& out)
{
    // Users are appended to what `out` already holds; pass an empty message to get just the JSON's
    // list.
    readList(
        in, "usrs", kUserKeys, [&](std::uint32_t n) { out.set_countusers(n); },
        [&] { return out.add_users(); });
    return 0;
}

int KkmCfg::OptsToJSON(const PrCfgOptions_T& in, json::Object& out)
{
    // Built by hand because each option needs the two table texts besides its own fields.
    json::Array arr;
    for (const PrDataOption_T& opt : in.options())
        arr.push_back(optionToJson(opt));
    out.emplace_back("opts", json::Value(std::move(arr)));
    return 0;
}

int KkmCfg::JSONToOpts(const json::Object& in, PrCfgOptions_T& out)
{
    // The array size is ignored: three options sent give three items and a count of 98.
    readList(
        in, "opts", kOptionKeys, [&](std::uint32_t) { out.set_countoptions(kOptionSlots); },
        [&] { return out.add_options(); });
    return 0;
}

int KkmCfg::HdrToJSON(const PrCfgTextHdr_T& in, json::Object& out)
{
    LogLine("KkmCfg::HdrToJSON() _in.strings_size() = ", in.strings_size());
    return textToJson(in, "hdrs", out);
}

int KkmCfg::JSONToHdr(const json::Object& in, PrCfgTextHdr_T& out)
{
    return jsonToText(in, "hdrs", kTextTypeHdr, out);
}

int KkmCfg::EndToJSON(const PrCfgTextEnd_T& in, json::Object& out)
{
    return textToJson(in, "ends", out);
}

int KkmCfg::JSONToEnd(const json::Object& in, PrCfgTextEnd_T& out)
{
    return jsonToText(in, "ends", kTextTypeEnd, out);
}

}  // namespace lumo::trexch
