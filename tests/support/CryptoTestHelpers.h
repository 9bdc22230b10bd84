// Small helpers shared by the crypto tests: bytes to and from hex text, and
// the message of the exception an action raises (support/ExceptionMessage.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/ExceptionMessage.h"

using TBytes = std::vector<uint8_t>;

// The hex text of ALength bytes at AData, lower-case unless AUpper.
inline std::string Hex(const uint8_t* AData, size_t ALength, bool AUpper = false) {
    const char* digits = AUpper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < ALength; ++i) {
        out += digits[AData[i] >> 4];
        out += digits[AData[i] & 15];
    }
    return out;
}

inline std::string Hex(const TBytes& AData) { return Hex(AData.data(), AData.size()); }

inline std::string HexUpper(const TBytes& AData) { return Hex(AData.data(), AData.size(), true); }

// The bytes of hex text; spaces between digits are ignored.
inline TBytes FromHex(const std::string& AHex) {
    TBytes out;
    std::string digits;
    for (char c : AHex) {
        if (c != ' ') digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}
