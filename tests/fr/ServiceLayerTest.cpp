// The service layer base: the shared error-text table and the -501 answers of
// the operations a family does not override.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devices/fr/ServiceLayer.h"

using namespace lumo::trexch;

namespace {

// Overrides nothing, so each call reaches the base implementation. The using declaration makes
// AddErrorText callable from the tests.
class BareServiceLayer : public ServiceLayer {
public:
    using ServiceLayer::AddErrorText;
};

struct TextCase {
    int code;
    const char* text;
};

} // namespace

class ServiceLayerErrorText : public ::testing::TestWithParam<TextCase> {};

// Texts are compared in full, including spelling and punctuation, so any rewording in the table
// has to be repeated in the list below.
TEST_P(ServiceLayerErrorText, TableTextIsExact)
{
    auto layer = std::make_shared<BareServiceLayer>();
    EXPECT_EQ(layer->GetErrorText(GetParam().code), GetParam().text);
}

// Code -500 is in the table and has a text without a number. A code outside the table gets the
// same words followed by the code, as in the case of -9999. The case of -525 lies one past the
// last entry, -524.
INSTANTIATE_TEST_SUITE_P(
    Table, ServiceLayerErrorText,
    ::testing::Values(
        TextCase{0, "Успешное выполнение команды"},
        TextCase{-202, "Ошибка разбора даты/времени"},
        TextCase{-217, "Ошибка физического обмена"},
        TextCase{-218, "Ошибка ККТ"},
        TextCase{-500, "Неизвестная ошибка"},
        TextCase{-501, "Неподдерживаемый тип протокола"},
        TextCase{-502, "Параметр \"Кассир\" не заполнен"},
        TextCase{-503, "Нет запрошенной ранее асинхронно БД"},
        TextCase{-504, "Касса не в режиме ФР"},
        TextCase{-505, "Сумма всех типов оплат меньше итога чека"},
        TextCase{-506, "Сумма безналичных оплат больше итога чека"},
        TextCase{-507, "Команда не реализована в данной ККТ"},
        TextCase{-508, "Достигнут предел количества покупок в чеке. Чек сброшен"},
        TextCase{-509, "Оплата кредита возможна только отдельным чеком"},
        TextCase{-510, "В чеке нет ни одной покупки"},
        TextCase{-511, "Неверный формат файла прошивки"},
        TextCase{-512, "Асинхронная задача уже выполняется"},
        TextCase{-513, "Не поддерживается в данной версии ККТ"},
        TextCase{-514, "Параметр отсутствует или имеет не верное значение"},
        TextCase{-515, "Неверный формат файла настроек ККТ"},
        TextCase{-516, "Версии базы товаров службы и кассы различны"},
        TextCase{-517, "Нет запрошенных ранее асинхронно продаж"},
        TextCase{-518, "Ошибка разбора продаж"},
        TextCase{-519, "Формат продаж не поддерживается. Обновить службу."},
        TextCase{-520, "Нет проверки КМ с заданными параметрами"},
        TextCase{-521, "Не верный статус контрольной марки в чеке"},
        TextCase{-522, "Тип чека не позволяет ипользовать маркировку"},
        TextCase{-523, "Касса не поддерживает НДС 22%"},
        TextCase{-524, "Раздел настроек не передан и не прочитан из ККТ: запись отменена"},
        // Codes in no table.
        TextCase{-9999, "Неизвестная ошибка -9999"},
        TextCase{-1, "Неизвестная ошибка -1"},
        TextCase{12345, "Неизвестная ошибка 12345"},
        TextCase{-525, "Неизвестная ошибка -525"}),
    [](const ::testing::TestParamInfo<TextCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so the minus
        // sign is spelled out: -501 becomes minus_501 and 12345 stays as it is. Names must be
        // unique, so a code may appear only once in the list.
        const int c = info.param.code;
        return (c < 0 ? "minus_" : "") + std::to_string(c < 0 ? -c : c);
    });

// Adding a code must keep the built-in ones and must not leak into other layers. The base table
// has no text for -204, so a second layer still gives the generic answer with the number.
TEST(ServiceLayerBase, FamiliesAddTheirOwnCodes)
{
    auto layer = std::make_shared<BareServiceLayer>();
    layer->AddErrorText(-204, "Ошибка разбора информации о ФН");
    EXPECT_EQ(layer->GetErrorText(-204), "Ошибка разбора информации о ФН");
    EXPECT_EQ(layer->GetErrorText(-501), "Неподдерживаемый тип протокола");
    // Each layer has its own table.
    EXPECT_EQ(std::make_shared<BareServiceLayer>()->GetErrorText(-204),
              "Неизвестная ошибка -204");
}

// The variables start with recognisable values and are compared again after the calls, since a
// caller may rely on them being unchanged when the answer is -501.
TEST(ServiceLayerBase, BaseOperationsAnswer501AndLeaveTheirArguments)
{
    auto layer = std::make_shared<BareServiceLayer>();
    int n = 7;
    std::string a = "a", b = "b", c = "c";
    bool open = true;
    // GetFnInfo has two overloads, with and without the second text, and both need the base
    // answer.
    EXPECT_EQ(layer->GetFnInfo(n, a, b), -501);
    EXPECT_EQ(layer->GetFnInfo(n, a), -501);
    EXPECT_EQ(layer->GetFnDocument(1, a), -501);
    EXPECT_EQ(layer->GetShiftStatus(open, n, a, n), -501);
    EXPECT_EQ(layer->GetFfdVersions(a, b, c), -501);
    EXPECT_EQ(n, 7);
    EXPECT_TRUE(open);
    EXPECT_EQ(a + b + c, "abc");

    ResetCheckResult rec;
    // A non-empty text makes it visible if an operation clears the description.
    rec.description = "x";
    EXPECT_EQ(layer->GetDateTime(rec, a), -501);
    EXPECT_EQ(layer->SetDateTime(rec, "2021-03-04T10:20:30"), -501);
    EXPECT_EQ(layer->OpenSession(rec), -501);
    EXPECT_EQ(layer->ResetCheck(rec), -501);
    // The record still says 0 although each call returned -501, so success has to be judged by the
    // return value.
    EXPECT_EQ(rec.result, 0);
    EXPECT_EQ(rec.description, "x");

    // One empty object is passed to all the JSON operations and compared once near the end, where
    // anything added by any of them would show.
    json::Value v = json::Value::object();
    EXPECT_EQ(layer->SetPaperPrint(true), -501);
    EXPECT_EQ(layer->ConfigRead(true), -501);
    EXPECT_EQ(layer->ReadConfig(v, true), -501);
    EXPECT_EQ(layer->WriteConfig(v, false), -501);
    EXPECT_EQ(layer->GetOpts(v), -501);
    EXPECT_EQ(layer->GetAgents(v), -501);
    // The setters go into one list of member pointers, which compiles only while they all share
    // the same signature. A setter that gets different parameters has to be moved out and called
    // separately.
    for (auto set : {&ServiceLayer::SetOpts, &ServiceLayer::SetHdrsEnds, &ServiceLayer::SetAgents,
                     &ServiceLayer::SetUsers, &ServiceLayer::SetGprs, &ServiceLayer::SetWifi,
                     &ServiceLayer::SetOfd, &ServiceLayer::SetFMem, &ServiceLayer::SetServers,
                     &ServiceLayer::SetEgaisDmdk, &ServiceLayer::SetPay, &ServiceLayer::SetNtp,
                     &ServiceLayer::SetBuyers, &ServiceLayer::SetSales})
        EXPECT_EQ(((*layer).*set)(v, true), -501);
    // A null pointer with length 0 is enough, because the base refuses the call whatever it is
    // given.
    EXPECT_EQ(layer->UpdateFirmwareAsync(nullptr, 0), -501);
    EXPECT_EQ(layer->ReadGoodsBaseJSON(v), -501);
    EXPECT_EQ(layer->ReadGoodsBaseJSONAsync(), -501);
    EXPECT_EQ(layer->GetGoodsBaseJSONAsync(v), -501);
    EXPECT_EQ(layer->WriteGoodsBaseJSON(v), -501);
    EXPECT_EQ(layer->ReadSalesJSON(v), -501);
    EXPECT_EQ(layer->ReadSalesJSONAsync(), -501);
    EXPECT_EQ(layer->GetSalesJSONAsync(v), -501);
    EXPECT_EQ(layer->ClearSales(v), -501);
    EXPECT_EQ(layer->BreakAsync(), -501);
    std::uint8_t p = 9, o = 9;
    EXPECT_EQ(layer->AsyncProgress(n, p, o), -501);
    EXPECT_EQ(layer->ReadEcrVersions(a, b), -501);
    EXPECT_EQ(layer->CloseSession("key"), -501);
    EXPECT_EQ(v, json::Value::object());

    EcrVersionRecord ver;
    EXPECT_EQ(layer->GetEcrVer(ver), -501);
    EXPECT_EQ(ver.model, "");

    // These getters return the value itself and have no room for an error code, two of them being
    // unsigned. A family that does not override them therefore reports 0, not -501.
    EXPECT_EQ(layer->GetBaseVer(), 0);
    EXPECT_EQ(layer->GetVerProto(), 0u);
    EXPECT_EQ(layer->GetBuildDate(), 0u);
    EXPECT_EQ(layer->GetFileVerFormat(), 0);
}
