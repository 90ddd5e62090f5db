// The answer record of every FR command: the answer header, the text of the
// final result code, and the decoded data of the commands that return any.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/fr/Tlv.h"

namespace lumo::trexch {

struct FrAnswer {
    uint16_t flags = 0;  // bit 1: the register prints lines of 25 characters
    uint16_t code = 0;   // the register's result code, 0 = success
    uint8_t status = 0;  // device status byte (also from an ENQ)
    std::string description;  // UTF-8 text of the final result code

    // Identity (0x45); texts in UTF-8.
    std::string serialNumber;
    std::string firstText;
    std::string secondText;
    uint16_t firmwareVersion = 0;
    uint16_t buildNumber = 0;

    // The one TLV item of 0x53 and 0x5C answers.
    TlvElement tlv;

    // OFD message (0xA1).
    uint32_t ofdFirstWord = 0;
    uint32_t ofdSecondWord = 0;
    std::vector<uint8_t> ofdMessage;
};

}  // namespace lumo::trexch
