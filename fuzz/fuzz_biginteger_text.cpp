// Big-integer text parsing: the first byte picks the radix (2, 8, 10, 16), the
// rest is the text. Accepted texts must print back in canonical form and
// survive the byte and decimal round trips; rejected texts raise only the
// crypto code's own exceptions.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Crypto/Tessel/Tessel.BigInteger.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"

namespace {

// Sign, then the digits without leading zeros in lower case; the leading
// 32-bit word of a hexadecimal text has at least two digits.
std::string Canonical(const std::string& AText, int32_t ARadix) {
    size_t i = 0;
    bool negative = false;
    if (!AText.empty() && AText[0] == '-') {
        negative = true;
        i = 1;
    }
    while (i < AText.size() && AText[i] == '0') ++i;
    std::string digits = AText.substr(i);
    for (auto& c : digits) c = (char)std::tolower((unsigned char)c);
    if (digits.empty()) return "0";
    if (ARadix == 16 && digits.size() % 8 == 1) digits.insert(digits.begin(), '0');
    return negative ? "-" + digits : digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    if (ASize < 1 || ASize > 4096) return 0;
    static const int32_t kRadixes[4] = {2, 8, 10, 16};
    const int32_t radix = kRadixes[AData[0] & 3];
    const std::string text(reinterpret_cast<const char*>(AData + 1), ASize - 1);
    TBigInteger value;
    try {
        value = TBigInteger(text, radix);
    } catch (const ETesselException&) {
        return 0;
    }
    if (value.ToString(radix) != Canonical(text, radix)) std::abort();
    if (!TBigInteger(value.ToString(10)).Equals(value)) std::abort();
    if (!TBigInteger(value.ToByteArray()).Equals(value)) std::abort();
    if (!TBigInteger(value.ToString(radix), radix).Equals(value)) std::abort();
    if (value.GetSignValue() != 0) {
        const TBigInteger sq = value.Square();
        if (!sq.Divide(value).Equals(value) || sq.Remainder(value).GetSignValue() != 0) {
            std::abort();
        }
        const TBigInteger m = TBigInteger::ValueOf(1000003);
        const TBigInteger r = value.Mod(m);
        if (r.GetSignValue() < 0 || r.CompareTo(m) >= 0) std::abort();
        if (!value.Subtract(r).Remainder(m).Equals(TBigInteger::Zero())) std::abort();
    }
    return 0;
}
