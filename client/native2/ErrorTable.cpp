/*
 * Turns result codes into fixed Russian texts and records the last error as a code with its text.
 * The table is consulted first; a code it lacks takes the description that came with the answer,
 * and one code is overridden after both.
 */
#include "client/native2/ErrorTable.h"

#include <array>
#include <utility>

namespace morlettlib {

namespace {

// Adjacent literals join at compile time, so the table can stay constexpr: "Отправитель email"
// gives Ошибка в параметре "Отправитель email".
#define TV_PARAM_ERROR(name) "Ошибка в параметре \"" name "\""

constexpr std::pair<int, const char*> kErrorTexts[] = {
    {0, "Нет ошибок"},
    {2000, "Ошибка обработки ответа от ККТ"},
    {2001, "Ошибка формата JSON"},
    {2002, "Нет ответа от ККТ"},
    {2003, "Превышен интервал ожидания ответа от ККТ"},
    {2004, "Ошибка сетевого обмена с ККТ"},
    {2005, "Неверное значение параметра"},
    {2006, "Данная команда не поддерживается"},
    {2007, "Ошибка поиска ККТ по URI"},
    {2008, "Версия протокола должна быть 2.х. Версия протокола ККТ "},
    {2009, "Электронный чек не поддерживается"},
    {2010, "Не возможно применить скидки надбавки"},
    {2011, kUnitPriceText},
    {2012, "Не установлен базовый драйвер поставщика"},
    {2013, "Не найден экземпляр устройства (ИДУстройства)"},
    {2015, "Количество не может быть больше 214 748"},
    {2016, "Переполнение суммы оплат"},
    {2017, "Нет бумаги"},
    {2018, "Смена открыта. Команда недопустима"},
    {2019, TV_PARAM_ERROR("Наименование основания для коррекции")},
    {2020, TV_PARAM_ERROR("Дата документа основания для коррекции")},
    {2021, TV_PARAM_ERROR("Номер документа основания для коррекции")},
    {2022, TV_PARAM_ERROR("Отправитель email")},
    {2023, TV_PARAM_ERROR("Адрес сайта ФНС")},
    {2024, TV_PARAM_ERROR("Место проведения расчетов")},
    {2025, "Смена закрыта"},
    {2026, TV_PARAM_ERROR("Адрес установки ККТ")},
    {2027, "Сумма НДС указана неверно"},
};

#undef TV_PARAM_ERROR

} // namespace

// Scans the table in order and returns a pointer to a string literal, valid for the whole run.
// Test for nullptr before building a string from it.
const char* fixedErrorText(int code)
{
    for (const auto& [c, text] : kErrorTexts)
        if (c == code)
            return text;
    return nullptr;
}

void LastError::SetLastErrorFromAnswer(int newCode, const std::string& description)
{
    code = newCode;
    const char* fixed = fixedErrorText(newCode);
    text = fixed ? fixed : description;
    // 624 is not in the table, so the line above has just stored the answer's description; this
    // replaces it.
    if (newCode == kUnitPriceCode)
        text = kUnitPriceText;
}

} // namespace morlettlib
