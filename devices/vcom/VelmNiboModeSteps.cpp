// Text, date and phone rules shared by the request builders of VelmNiboMode.
#include "devices/vcom/VelmNiboModeSteps.h"

#include <ctime>

namespace lumo::trexch::nibo {
namespace {

// Reads the JSON date forms into a broken-down time; false when the text does
// not read. A text without a time leaves the time of day at zero.
bool readTm(const std::string& text, std::tm& tm)
{
    tm = std::tm{};
    const char* format = text.find('T') != std::string::npos ? "%Y-%m-%dT%H:%M:%S" : "%Y-%m-%d";
    return !text.empty() && strptime(text.c_str(), format, &tm) != nullptr;
}

void setDate(const std::tm& tm, PrDate_T& date)
{
    date.set_day(static_cast<std::uint32_t>(tm.tm_mday));
    date.set_month(static_cast<std::uint32_t>(tm.tm_mon + 1));
    date.set_year(static_cast<std::uint32_t>(tm.tm_year + 1900));
}

} // namespace

bool readDate(const std::string& text, PrDate_T& date)
{
    std::tm tm;
    if (!readTm(text, tm))
        return false;
    setDate(tm, date);
    return true;
}

bool readDateTime(const std::string& text, PrDateTime_T& value)
{
    std::tm tm;
    if (!readTm(text, tm))
        return false;
    setDate(tm, *value.mutable_date());
    auto* time = value.mutable_time();
    time->set_hour(static_cast<std::uint32_t>(tm.tm_hour));
    time->set_min(static_cast<std::uint32_t>(tm.tm_min));
    time->set_sec(static_cast<std::uint32_t>(tm.tm_sec));
    return true;
}

std::string agentPhone(const std::vector<std::string>& phones)
{
    if (phones.empty() || phones.front().empty() || phones.front()[0] != '+')
        return {};
    return phones.front().substr(1);
}

bool isPhoneNumber(const std::string& text)
{
    const std::size_t first = !text.empty() && text[0] == '+' ? 1 : 0;
    if (first == text.size())
        return false;
    for (std::size_t i = first; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

} // namespace lumo::trexch::nibo
