#pragma once
// Base64 (RFC 4648 alphabet, "=" padding) for marking codes, store images and
// 1C driver XML.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

// Raised by the decoders for a character outside the alphabet, or a text
// whose length leaves 1 when divided by 4.
class Base64Error : public std::runtime_error {
public:
    Base64Error();
};

// A byte buffer shared between the command handlers and the configuration
// code.
struct SharedBytes {
    std::uint32_t size = 0;
    std::shared_ptr<std::uint8_t[]> data;
};

// Decodes and drops the bytes that trailing "=" stand for; a text of 0 or 1
// characters gives nothing.
std::string decode64(const std::string& text);

// Decodes every character ("=" as zero bits) into floor(6n/8) bytes: padding
// stays as zero bytes.
std::string decode64Raw(const std::string& text);
SharedBytes& decode64ToBuffer(const std::string& text, SharedBytes& out);

std::string encode64(const std::string& bytes);
std::string encode64Buffer(const SharedBytes& buffer);
