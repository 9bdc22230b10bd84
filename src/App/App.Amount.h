// Transfer amounts as decimal digits. An amount typed in the window or posted to the API is kept
// as the digits it was written with and goes on the wire as exactly those digits, or is refused:
// it never passes through a binary fraction, which would round 0.123456789123456789 or
// 1234567890.12345678 to a neighbouring amount and send that instead.
//
// A plain value: safe to copy and to read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

class TDecimalAmount {
public:
    // Zero.
    TDecimalAmount() = default;
    // A whole number of coins or tokens.
    template <typename T,
              std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
    TDecimalAmount(T AWhole) {
        if constexpr (std::is_signed_v<T>) {
            const int64_t value = AWhole;
            SetWhole(value < 0,
                     value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
        } else {
            SetWhole(false, static_cast<uint64_t>(AWhole));
        }
    }
    // Never from a binary fraction.
    template <typename T, std::enable_if_t<std::is_floating_point_v<T>, int> = 0>
    TDecimalAmount(T) = delete;
    // The amount AText writes (see TryParse); EConvertError when it writes none.
    explicit TDecimalAmount(const std::string& AText);

    // Reads a decimal number: an optional "-", digits with at most one "." (a digit on at least
    // one side of it), and an optional exponent ("e" or "E", an optional sign, digits), as JSON
    // writes numbers. Any number of digits and any exponent is read, never rounded: an exponent
    // beyond 10^15 either way stands for one of 10^15, which leaves the amount as far beyond
    // every limit. False for any other text (blanks, a group separator, "," as the mark).
    static bool TryParse(const std::string& AText, TDecimalAmount& AAmount);

    bool IsZero() const { return FDigits.empty(); }
    // Below zero ("-0" is zero).
    bool IsNegative() const { return FNegative; }
    // The digits before the point (0 for an amount below 1), and the decimals after it without
    // trailing zeros.
    int64_t IntegerDigits() const;
    int64_t Decimals() const;
    // The range of a transfer: above 0 and at most 999999999999999999.
    bool IsInTransferRange() const;
    // The checks of a command's amount text: fewer than 19 digits in all (the 0 before the point
    // of an amount below 1 counts) and at most kTextDecimals decimals, the most the text carries
    // (whatever decimals the token has).
    bool FitsAmountText() const;
    static constexpr int kTextDecimals = 8;
    // The amount text: "." as the decimal mark whatever the locale, no exponent, no thousands
    // separator, no leading or trailing zeros ("0.5", "12", "0.00000001"), "-" before a negative
    // amount. Empty for an amount of more than kMaxTextDigits digits, which no check lets
    // through.
    std::string Text() const;
    static constexpr int64_t kMaxTextDigits = 1000;

    friend bool operator==(const TDecimalAmount& A, const TDecimalAmount& B) {
        return A.FNegative == B.FNegative && A.FDigits == B.FDigits && A.FExponent == B.FExponent;
    }

private:
    void SetWhole(bool ANegative, uint64_t AMagnitude);
    // Leading and trailing zeros removed, the exponent moved with the trailing ones.
    void Normalise();

    bool FNegative = false;
    // The significant digits, the first and the last not 0; empty for zero.
    std::string FDigits;
    // The amount is FDigits times 10^FExponent.
    int64_t FExponent = 0;
};
