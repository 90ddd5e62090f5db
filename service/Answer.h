#pragma once
// Building and writing answers of the JSON command protocol.
//
// Every answer is one JSON object: "result" first, "description" after it
// whenever the result is not 0, then the command's own members. Answers are
// written compactly (no blanks, no line breaks) with texts as raw UTF-8.

#include <string>

#include "common/json/Value.h"

namespace tilvard {

// "protocolVer" of every answer that carries it.
inline constexpr const char* kProtocolVersion = "3.14";

// Command-server result codes and their texts.
enum ServerCode : int {
    kWrongFieldFormat = 612,   // "Неверный формат поля в пакете"
    kUnknownCommand = 614,     // "Неизвестная команда"
    kSessionBusy = 616,        // "Сессия открыта другим пользователем"
    kWrongSessionKey = 618,    // "Неверный ключ сессии"
    kNoDeviceAnswer = 2002,    // "Нет ответа от ККТ"
    kPortAccessError = 3001,   // "Ошибка доступа к порту"
    kWrongSerialNumber = 3002, // "Неверный серийный номер ККТ"
    kDeviceNotAnswering = 3003,// "ККТ не отвечает"
};

inline constexpr const char* kTextUnknownCommand = "Неизвестная команда";
inline constexpr const char* kTextSessionBusy = "Сессия открыта другим пользователем";
inline constexpr const char* kTextWrongSessionKey = "Неверный ключ сессии";
inline constexpr const char* kTextNoDeviceAnswer = "Нет ответа от ККТ";
inline constexpr const char* kTextPortAccessError = "Ошибка доступа к порту";
inline constexpr const char* kTextWrongSerialNumber = "Неверный серийный номер ККТ";
inline constexpr const char* kTextDeviceNotAnswering = "ККТ не отвечает";
inline constexpr const char* kTextSuccess = "Успешно завершено";

// Appends "result" and, for a non-zero code only, "description": the text,
// or "Ошибка " and the code in decimal when the text is empty. With `clear`
// the object is emptied first. A value that is not an object becomes one.
void fillResult(json::Value& answer, int code, const std::string& text, bool clear = false);

// Writes the answer object compactly into `out` (replacing it); returns true
// so that handlers can end with `return writeAnswer(answer, out);`.
bool writeAnswer(const json::Value& answer, std::string& out);

// Appends "sessionKey": null and "protocolVer": "3.14".
void appendNullSession(json::Value& answer);

// {"result":614,"description":"Неизвестная команда","sessionKey":null,"protocolVer":"3.14"}
bool cmdUnknown(std::string& out);

// {"result":0,"sessionKey":null,"protocolVer":"3.14"}
bool closePortsAnswer(std::string& out);

} // namespace tilvard
