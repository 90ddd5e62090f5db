// VelmServiceLayer: construction, the answer check and the error texts, the
// slots this family answers without the register, and the helpers the
// command sets share (device dates, position sums).
#include "devices/vcom/VelmServiceLayer.h"

#include <cstdio>
#include <ctime>

#include "common/Encoding.h"
#include "common/Logger.h"
#include "devices/vcom/VelmServiceLayerState.h"
#include "link/VcomCore.h"
#include "link/VcomPipe.h"
#include "velmkkm/protobuffer/ecr_common.pb.h"

namespace lumo::trexch {

VelmServiceLayer::VelmServiceLayer(std::shared_ptr<VcomCore> core)
    : deviceErrors_{
          {473, "Не выполняется при открытой смене"},
          {474, "Не выполняется при закрытой смене"},
          {475, "Некорректное значение параметров команды"},
          {476, "Неверная дата/время"},
          {477, "Продолжительнось смены более 24 часов"},
          {478, "Истекло время работы в автономном режиме"},
          {479, "Не запрограммирован оператор"},
          {742, "Состояние смены не позволяет выполнить данную операцию"},
          {485, "Стоимость больше разрешённой"},
      },
      core_(std::move(core)),
      config_(std::make_unique<VelmConfigState>())
{
}

VelmServiceLayer::~VelmServiceLayer() = default;

std::shared_ptr<VelmServiceLayer> VelmServiceLayer::create(std::shared_ptr<VcomCore> core)
{
    return std::make_shared<VelmServiceLayer>(std::move(core));
}

// --- answer check and texts ----------------------------------------------

namespace {

// The register writes its messages in capitals and may break them with a
// carriage return; the text is shown as a sentence on one line.
std::string registerMessageText(const std::string& cp1251)
{
    std::string text = cp1251;
    for (std::size_t i = 1; i < text.size(); ++i)
        text[i] = cp1251ToLower(text[i]);
    const std::size_t cr = text.find('\r');
    if (cr != std::string::npos)
        text[cr] = ' ';
    return cp1251ToUtf8(text);
}

}  // namespace

int VelmServiceLayer::CheckAnswer(std::uint16_t pipeType, int linkResult, int& result, std::string& description,
                                  const PrError_T& err)
{
    const bool fiscalRequestPipe = pipeType == VcomPipe::VCOM_PIPE_PB_FISK_REG ||
                                   pipeType == VcomPipe::VCOM_PIPE_PB_FISK_CMD_REG;
    if (linkResult == 1 && fiscalRequestPipe) {
        // The register has no fiscal request pipe open: it is not in
        // fiscal-register mode.
        result = SvcNotFrMode;
        description = GetErrorText(result);
    } else if (linkResult != 0) {
        result = SvcPhysicalExchange;
        description = GetErrorText(result) + " : " + LinkStatusText(linkResult);
    } else if (err.code() != 0) {
        result = err.code();
        description = err.has_message() ? registerMessageText(err.message()) : GetErrorText(result);
    } else {
        result = SvcOk;
        description = GetErrorText(SvcOk);
    }
    return result;
}

std::string VelmServiceLayer::LinkStatusText(int linkResult)
{
    if (linkResult <= 0) {
        switch (linkResult) {
        case 0: return "Канал: Успешное выполнение";
        case -1: return "Канал: Таймаут";
        case -2: return "Канал: Занят";
        case -3: return "Канал: Ошибка парсера";
        case -4: return "Канал: Операция прервана хостом";
        default: return "Канал: Неизвестная ошибка";
        }
    }
    switch (linkResult & 0xFF) {
    case 0: return "Vcom: Успешное выполнение";
    case 1: return "Vcom: Канал не зарегистрирован";
    case 2: return "Vcom: Канал занят";
    case 3: return "Vcom: Нет ресурсов";
    case 4: return "Vcom: Конечная точка занята";
    case 5: return "Vcom: Ответная сторона аварийно прекратила приём";
    case 6: return "Vcom: Требуется повтор передачи";
    case 7: return "Vcom: Нет запрашиваемых данных";
    default: return "Vcom: Неизвестная ошибка";
    }
}

std::string VelmServiceLayer::GetErrorText(int code)
{
    if (code != 0 && code >= linkCodeMin_ && code <= linkCodeMax_)
        return LinkStatusText(code);
    const auto row = deviceErrors_.find(code);
    if (row != deviceErrors_.end())
        return row->second;
    // The shared table, and "Неизвестная ошибка <code>" for the rest.
    return ServiceLayer::GetErrorText(code);
}

// --- slots answered without the register ---------------------------------

int VelmServiceLayer::GetFnInfo(int&, std::string&, std::string&) { return SvcOk; }
int VelmServiceLayer::GetFnInfo(int&, std::string&) { return SvcOk; }
int VelmServiceLayer::GetFnDocument(std::uint32_t, std::string&) { return SvcOk; }
int VelmServiceLayer::GetShiftStatus(bool&, int&, std::string&, int&) { return SvcOk; }
int VelmServiceLayer::GetFfdVersions(std::string&, std::string&, std::string&) { return SvcOk; }
int VelmServiceLayer::SetPaperPrint(bool) { return SvcOk; }

int VelmServiceLayer::GetBaseVer() { return static_cast<int>(baseVer_); }
std::uint32_t VelmServiceLayer::GetVerProto() { return verProto_; }
std::uint64_t VelmServiceLayer::GetBuildDate() { return static_cast<std::uint64_t>(buildDate_); }
int VelmServiceLayer::GetFileVerFormat() { return static_cast<int>(fileVerFormat_); }

// --- helpers of the command sets -------------------------------------------

std::string VelmServiceLayer::DateTimeToText(const PrDateTime_T& value)
{
    std::tm tm{};
    if (value.has_date()) {
        const PrDate_T& d = value.date();
        std::uint32_t year = d.year();
        if (year < 100)
            year += 2000;
        if (year < 2000 || year > 2200 || d.month() < 1 || d.month() > 12 || d.day() < 1 || d.day() > 31)
            return {};
        tm.tm_year = static_cast<int>(year) - 1900;
        tm.tm_mon = static_cast<int>(d.month()) - 1;
        tm.tm_mday = static_cast<int>(d.day());
    }
    if (value.has_time()) {
        const PrTime_T& t = value.time();
        if (t.hour() > 23 || t.min() > 59)
            return {};
        tm.tm_hour = static_cast<int>(t.hour());
        tm.tm_min = static_cast<int>(t.min());
        tm.tm_sec = t.has_sec() && t.sec() <= 59 ? static_cast<int>(t.sec()) : 0;
    }
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    return std::string(text, n);
}

int VelmServiceLayer::CalcPositionSum(std::int32_t quantity, std::int32_t price, std::int64_t& sum,
                                      std::int64_t limit)
{
    if (quantity == 1000) {
        sum = price;
        return 0;
    }
    const std::int64_t p = static_cast<std::int64_t>(quantity) * price;
    // Compared in 128 bits: a large limit must not wrap the bound.
    const __int128 bound = static_cast<__int128>(limit) * 1000;
    const __int128 magnitude = p < 0 ? -static_cast<__int128>(p) : static_cast<__int128>(p);
    if (magnitude > bound)
        return 1;
    // Half up for positive sums; negative remainders never round. The sum
    // stays 64-bit: a product beyond 32 bits would otherwise come back as a
    // wrong amount.
    sum = p / 1000 + (p % 1000 >= 500 ? 1 : 0);
    return 0;
}

}  // namespace lumo::trexch
