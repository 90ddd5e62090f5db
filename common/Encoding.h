#pragma once
// Transcoders between UTF-8 and the registers' code pages CP1251 and CP866.
// They are small fixed mappings for Russian (and a few Kazakh) letters and
// some punctuation, not general code-page conversion; unmapped bytes are
// dropped or copied as each function says.

#include <cstddef>
#include <string>
#include <string_view>

std::string cp1251ToUtf8(const std::string& text);
std::string utf8ToCp1251(const std::string& text);

// Transcodes CP866 `src` into `dst` of `dstSize` bytes. `srcLen` points to
// the source length; null or 0 means "up to the terminating zero byte".
// Returns the bytes written before the terminating zero, or 0xFFFFFFFF when
// no room was left for the terminator. Characters that do not fit are
// skipped.
unsigned cp866ToUtf8(const char* src, char* dst, unsigned dstSize, const unsigned* srcLen);
void cp866ToUtf8InPlace(std::string& text);

// Writes at most `maxChars` CP866 characters and a zero byte into `dst`,
// which must hold maxChars + 1 bytes. Returns 0.
int utf8ToCp866(const char* src, char* dst, unsigned maxChars);

// Appends the UTF-8 form of one code point.
void appendUtf8(std::string& out, char32_t cp);

// Number of characters of a UTF-8 text, or 0 for an ill-formed one.
unsigned utf8Length(const char* text);

char cp1251ToLower(char c);

// The value of a hexadecimal digit (either case), or -1 for any other byte.
int hexDigitValue(char c);

// The registers' one-byte code pages.
enum class CodePage { Cp866, Cp1251 };

// The rule for every text a register stores or prints: each UTF-8 character
// becomes exactly one byte of `page`. A character the page lacks becomes one
// '?' (a few typographic signs that CP866 lacks take their plain form: the
// guillemets '<' '>' and the curly double quotes '"'), and so does each byte
// of an ill-formed sequence. At most `maxChars` characters are taken, so a
// field's limit counts characters, and the result has one byte for each.
std::string utf8ToCodePage(std::string_view utf8, CodePage page,
                           std::size_t maxChars = std::string_view::npos);
// The page's bytes as UTF-8 (a byte the page leaves undefined as '?').
std::string codePageToUtf8(std::string_view bytes, CodePage page);
