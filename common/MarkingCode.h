#pragma once
// Marking codes and the nomenclature code of fiscal tag 1162, with the small
// GS1 toolkit they rest on, and two small formatters.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Kinds of marking codes that Gs1Parse tells apart.
enum Gs1Kind : int {
    kGs1Unknown = 0,
    kGs1Ean8 = 1,
    kGs1Ean13 = 2,
    kGs1Itf14 = 3,
    kGs1DataMatrix = 4,
    kGs1Fur = 5,
    kGs1Code68 = 6,
    kGs1Code150 = 7,
};

constexpr unsigned kNomenclatureCodeSize = 64;

struct Gs1AiEntry {
    const char* ai;
    unsigned valueLength;
};

// Fills `out` (64 bytes) with the tag 1162 value of `code`; `len` receives
// the bytes written. False for a null code or a serial that does not fit.
bool makeNomenclatureCode(const char* code, std::uint8_t* out, unsigned* len);

// The marking-code text of a base64 nomenclature code, or empty. Throws
// Base64Error for invalid base64 and std::out_of_range for a short 44 4D code.
std::string nomenclatureCodeFromBase64(const std::string& base64);

// The bytes of a base64 marking code as a client sends it; nullopt when the
// text is not strict base64 (see isStrictBase64) or decodes to nothing. Every command set
// refuses such a position: a marked good registered without its code is
// lost fiscal data.
std::optional<std::string> decodeMarkingCode(const std::string& base64);

// True for a text made of whole four-letter groups of the base64 alphabet,
// with "=" (at most two) only at its very end.
bool isStrictBase64(const std::string& text);

int Gs1Parse(const char* code);

// Copies the value of AI `ai` found in element string `s` into `out` (which
// must hold n + 1 bytes) and returns `out`; null when not found.
char* Gs1SplitElements(const char* s, const char* ai, char* out, unsigned n);

const Gs1AiEntry* Gs1FindAiEntry(std::string_view ai);
const char* Gs1FindAiText(std::string_view ai);

// GS1 check digit of `len` digits whose last one is the check position.
char Gs1CheckDigit(const char* digits, unsigned len);

std::uint64_t DecimalToU64(const char* digits);
std::uint64_t BigEndian64(std::uint64_t value);

std::string ffdVersionText(unsigned version);
// Current UTC time as "HHMMSS+mmm".
std::string timeStampUtc();
