/*
 * Keeps the service layer's table of error texts and gives every device operation a default
 * answer. The constructor loads the common texts, AddErrorText adds or replaces entries, and
 * GetErrorText turns a result code into text. The operation defaults talk to no device and read
 * none of their arguments: most return SvcUnsupported, the version queries return 0. They leave
 * their output arguments as the caller set them, so only the return value tells that nothing was
 * done.
 */
#include "devices/fr/ServiceLayer.h"

#include <utility>

namespace lumo::trexch {

namespace {

// The pointers refer to string literals, which live as long as the program, so the table can be
// constexpr and needs no clean-up.
struct ErrorTextEntry {
    int code;
    // Must not be null: GetErrorText hands the stored text out as a std::string.
    const char* text;
};

// The table every service layer starts with; families add their own codes.
constexpr ErrorTextEntry kBaseErrorTexts[] = {
    {SvcOk, "Успешное выполнение команды"},
    {SvcDateTimeParse, "Ошибка разбора даты/времени"},
    {SvcPhysicalExchange, "Ошибка физического обмена"},
    {SvcDeviceError, "Ошибка ККТ"},
    {SvcUnknown, "Неизвестная ошибка"},
    {SvcUnsupported, "Неподдерживаемый тип протокола"},
    {SvcCashierMissing, "Параметр \"Кассир\" не заполнен"},
    {SvcNoAsyncBase, "Нет запрошенной ранее асинхронно БД"},
    {SvcNotFrMode, "Касса не в режиме ФР"},
    {SvcPaymentsBelowTotal, "Сумма всех типов оплат меньше итога чека"},
    {SvcCashlessAboveTotal, "Сумма безналичных оплат больше итога чека"},
    {SvcNotImplemented, "Команда не реализована в данной ККТ"},
    {SvcPurchaseLimit, "Достигнут предел количества покупок в чеке. Чек сброшен"},
    {SvcCreditSeparate, "Оплата кредита возможна только отдельным чеком"},
    {SvcNoPurchases, "В чеке нет ни одной покупки"},
    {SvcBadFirmwareFile, "Неверный формат файла прошивки"},
    {SvcAsyncRunning, "Асинхронная задача уже выполняется"},
    {SvcVersionUnsupported, "Не поддерживается в данной версии ККТ"},
    {SvcBadParameter, "Параметр отсутствует или имеет не верное значение"},
    {SvcBadSettingsFile, "Неверный формат файла настроек ККТ"},
    {SvcBaseVersionMismatch, "Версии базы товаров службы и кассы различны"},
    {SvcNoAsyncSales, "Нет запрошенных ранее асинхронно продаж"},
    {SvcSalesParse, "Ошибка разбора продаж"},
    {SvcSalesFormat, "Формат продаж не поддерживается. Обновить службу."},
    {SvcNoMarkingCheck, "Нет проверки КМ с заданными параметрами"},
    {SvcBadMarkStatus, "Не верный статус контрольной марки в чеке"},
    {SvcCheckTypeNoMarking, "Тип чека не позволяет ипользовать маркировку"},
    {SvcNoVat22, "Касса не поддерживает НДС 22%"},
    {SvcSectionNotRead, "Раздел настроек не передан и не прочитан из ККТ: запись отменена"},
};

} // namespace

ServiceLayer::ServiceLayer()
{
    // emplace keeps an entry that already exists, so if two rows carried the same code the first
    // would win. AddErrorText does the opposite and overwrites.
    for (const ErrorTextEntry& e : kBaseErrorTexts)
        errorTexts_.emplace(e.code, e.text);
}

void ServiceLayer::AddErrorText(int code, std::string text)
{
    // Indexing creates the entry when the code is new and replaces the text when it is known, so a
    // family can also reword a base text. The last call for a code wins.
    errorTexts_[code] = std::move(text);
}

std::string ServiceLayer::GetErrorText(int code)
{
    // find rather than indexing: a lookup of an unknown code must not leave an empty text behind
    // in the table.
    auto it = errorTexts_.find(code);
    if (it != errorTexts_.end())
        return it->second;
    // The number is kept in the text so that an unlisted code can still be traced: if 9999 has no
    // entry, the text ends in "9999". SvcUnknown has its own row and comes back without a number.
    return "Неизвестная ошибка " + std::to_string(code);
}

int ServiceLayer::GetFnInfo(int&, std::string&, std::string&) { return SvcUnsupported; }
// A derived class that declares just one of the two GetFnInfo overloads hides the other for calls
// made through that class.
int ServiceLayer::GetFnInfo(int&, std::string&) { return SvcUnsupported; }
int ServiceLayer::GetFnDocument(std::uint32_t, std::string&) { return SvcUnsupported; }
int ServiceLayer::GetShiftStatus(bool&, int&, std::string&, int&) { return SvcUnsupported; }
int ServiceLayer::GetFfdVersions(std::string&, std::string&, std::string&) { return SvcUnsupported; }
// The record's own result field is not set either. In a fresh record it stays 0, which reads as
// success, so callers have to go by the return value.
int ServiceLayer::GetDateTime(ResetCheckResult&, std::string&) { return SvcUnsupported; }
int ServiceLayer::SetDateTime(ResetCheckResult&, const std::string&) { return SvcUnsupported; }
int ServiceLayer::SetPaperPrint(bool) { return SvcUnsupported; }
int ServiceLayer::ConfigRead(bool) { return SvcUnsupported; }
int ServiceLayer::ReadConfig(json::Value&, bool) { return SvcUnsupported; }
int ServiceLayer::WriteConfig(json::Value, bool) { return SvcUnsupported; }
int ServiceLayer::GetOpts(json::Value&) { return SvcUnsupported; }
int ServiceLayer::SetOpts(const json::Value&, bool) { return SvcUnsupported; }
int ServiceLayer::SetHdrsEnds(const json::Value&, bool) { return SvcUnsupported; }
int ServiceLayer::GetAgents(json::Value&) { return SvcUnsupported; }
int ServiceLayer::SetAgents(const json::Value&, bool) { return SvcUnsupported; }
int ServiceLayer::SetUsers(const json::Value&, bool) { return SvcUnsupported; }
int ServiceLayer::SetGprs(const json::Value&, bool) { return SvcUnsupported; }
int ServiceLayer::SetWifi(const json::Value&, bool) { return SvcUnsupported; }
int ServiceLayer::SetOfd(const json::Value&, bool) { return SvcUnsupported; }
int ServiceLayer::SetFMem(const json::Value&, bool) { return SvcUnsupported; }
int ServiceLayer::SetServers(const json::Value&, bool) { return SvcUnsupported; }
int ServiceLayer::SetEgaisDmdk(const json::Value&, bool) { return SvcUnsupported; }
int ServiceLayer::SetPay(const json::Value&, bool) { return SvcUnsupported; }
int ServiceLayer::SetNtp(const json::Value&, bool) { return SvcUnsupported; }
int ServiceLayer::SetBuyers(const json::Value&, bool) { return SvcUnsupported; }
int ServiceLayer::SetSales(const json::Value&, bool) { return SvcUnsupported; }
// The image is held by shared pointer, so this call's share of it is released on return.
int ServiceLayer::UpdateFirmwareAsync(std::shared_ptr<std::uint8_t[]>, std::uint32_t)
{
    return SvcUnsupported;
}
int ServiceLayer::ReadGoodsBaseJSON(json::Value&) { return SvcUnsupported; }
int ServiceLayer::ReadGoodsBaseJSONAsync() { return SvcUnsupported; }
int ServiceLayer::GetGoodsBaseJSONAsync(json::Value&) { return SvcUnsupported; }
int ServiceLayer::WriteGoodsBaseJSON(json::Value) { return SvcUnsupported; }
int ServiceLayer::ReadSalesJSON(json::Value&) { return SvcUnsupported; }
int ServiceLayer::ReadSalesJSONAsync() { return SvcUnsupported; }
// Answers SvcUnsupported, not SvcNoAsyncSales, whether or not ReadSalesJSONAsync was called
// before.
int ServiceLayer::GetSalesJSONAsync(json::Value&) { return SvcUnsupported; }
int ServiceLayer::ClearSales(json::Value&) { return SvcUnsupported; }
int ServiceLayer::BreakAsync() { return SvcUnsupported; }
int ServiceLayer::AsyncProgress(int&, std::uint8_t&, std::uint8_t&) { return SvcUnsupported; }
// Judges only the number passed in: 1 counts as running, 0 and negative values do not.
bool ServiceLayer::AsyncRunning(int run) const { return run > 0; }
// Version queries answer "none known" rather than an error code, which a
// caller could mistake for a version.
int ServiceLayer::GetBaseVer() { return 0; }
// Returns a status, not a version, hence the error code here; both texts stay unwritten.
int ServiceLayer::ReadEcrVersions(std::string&, std::string&) { return SvcUnsupported; }
int ServiceLayer::OpenSession(ResetCheckResult&) { return SvcUnsupported; }
int ServiceLayer::CloseSession(const std::string&) { return SvcUnsupported; }
int ServiceLayer::GetEcrVer(EcrVersionRecord&) { return SvcUnsupported; }
std::uint32_t ServiceLayer::GetVerProto() { return 0; }
std::uint64_t ServiceLayer::GetBuildDate() { return 0; }
int ServiceLayer::GetFileVerFormat() { return 0; }
int ServiceLayer::ResetCheck(ResetCheckResult&) { return SvcUnsupported; }

} // namespace lumo::trexch
