// Amounts as the API writes them, worked out in whole numbers: the expected texts of the tests.
#pragma once

#include <cstdlib>
#include <string>

#include "Blockchain/Blockchain.BaseTypes.h"

// An amount of smallest units written with ADecimals decimals, trailing zeros dropped: the form
// the API gives amounts, worked out in whole numbers.
inline std::string DecimalText(Int64 AUnits, int ADecimals) {
    Int64 scale = 1;
    for (int i = 0; i < ADecimals; ++i) scale *= 10;
    std::string text = (AUnits < 0 ? "-" : "") + std::to_string(std::abs(AUnits / scale));
    std::string fraction = std::to_string(std::abs(AUnits % scale));
    fraction.insert(0, static_cast<size_t>(ADecimals) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction.empty() ? text : text + "." + fraction;
}
