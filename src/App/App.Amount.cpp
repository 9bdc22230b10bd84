/*
 * Parses decimal text into a sign, significant digits and an exponent, and answers range checks
 * and the amount text from those three fields. Every path that sets digits ends in Normalise, so
 * digits are empty for zero or have no leading or trailing zeros, and equal amounts compare equal.
 * TryParse fills a local value and assigns it only on success.
 */
#include "App/App.Amount.h"

#include <algorithm>

#include "App/App.Exceptions.h"

namespace {

// Far beyond the digits of any amount that can be sent, and far within int64_t once the digits
// of a whole request body are added.
constexpr int64_t kExponentLimit = 1000000000000000LL;  // 10^15

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

constexpr const char* kLargestTransfer = "999999999999999999";

}  // namespace

TDecimalAmount::TDecimalAmount(const std::string& AText) {
    if (!TryParse(AText, *this)) throw EConvertError("'" + AText + "' is not a valid amount");
}

void TDecimalAmount::SetWhole(bool ANegative, uint64_t AMagnitude) {
    FNegative = ANegative;
    // Zero gives empty digits, so Normalise also clears the sign and -0 becomes plain zero.
    FDigits = AMagnitude == 0 ? std::string() : std::to_string(AMagnitude);
    FExponent = 0;
    Normalise();
}

void TDecimalAmount::Normalise() {
    // Example: "0.0500" arrives as digits "00500" with exponent -4; this leaves digits "5" with
    // exponent -2.
    const size_t first = FDigits.find_first_not_of('0');
    if (first == std::string::npos) {
        FDigits.clear();
        FExponent = 0;
        FNegative = false;
        return;
    }
    FDigits.erase(0, first);
    const size_t last = FDigits.find_last_not_of('0');
    FExponent += static_cast<int64_t>(FDigits.size() - 1 - last);
    FDigits.resize(last + 1);
}

bool TDecimalAmount::TryParse(const std::string& AText, TDecimalAmount& AAmount) {
    // Working on a local value leaves AAmount as it was when the text is refused.
    TDecimalAmount result;
    size_t i = 0;
    const size_t n = AText.size();
    if (i < n && AText[i] == '-') {
        result.FNegative = true;
        ++i;
    }
    bool anyDigit = false;
    int64_t fraction = 0;
    for (; i < n && IsDigit(AText[i]); ++i) {
        result.FDigits += AText[i];
        anyDigit = true;
    }
    if (i < n && AText[i] == '.') {
        for (++i; i < n && IsDigit(AText[i]); ++i) {
            result.FDigits += AText[i];
            ++fraction;
            anyDigit = true;
        }
    }
    // Refuses "", "-" and "."; ".5" and "5." pass.
    if (!anyDigit) return false;
    int64_t exponent = 0;
    if (i < n && (AText[i] == 'e' || AText[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < n && (AText[i] == '+' || AText[i] == '-')) negative = AText[i++] == '-';
        if (i == n || !IsDigit(AText[i])) return false;
        // Read with saturation: the exponent of "1e-99999999999" is as much beyond every limit
        // as 10^15 is, and reading it cannot overflow.
        for (; i < n && IsDigit(AText[i]); ++i)
            exponent = std::min(kExponentLimit, exponent * 10 + (AText[i] - '0'));
        if (negative) exponent = -exponent;
    }
    if (i != n) return false;
    // Example: "1.25e1" gives digits "125", fraction 2 and exponent 1, so the result is 125 times
    // 10^-1.
    result.FExponent = exponent - fraction;
    result.Normalise();
    AAmount = std::move(result);
    return true;
}

int64_t TDecimalAmount::IntegerDigits() const {
    if (IsZero()) return 0;
    // Example: digits "125" with exponent -1 give 2; digits "5" with exponent -2 give -1, clamped
    // to 0.
    return std::max<int64_t>(0, static_cast<int64_t>(FDigits.size()) + FExponent);
}

int64_t TDecimalAmount::Decimals() const { return std::max<int64_t>(0, -FExponent); }

bool TDecimalAmount::IsInTransferRange() const {
    if (IsZero() || IsNegative()) return false;
    const int64_t whole = IntegerDigits();
    if (whole < 18) return true;
    if (whole > 18) return false;
    // 18 digits before the point: at most 999999999999999999 exactly, nothing after it.
    std::string integer = FDigits.substr(0, 18);
    integer.resize(18, '0');
    return integer != kLargestTransfer || Decimals() == 0;
}

bool TDecimalAmount::FitsAmountText() const {
    // The max counts the 0 before the point, so 0.5 counts as two digits.
    const int64_t digits = std::max<int64_t>(1, IntegerDigits()) + Decimals();
    return digits < 19 && Decimals() <= kTextDecimals;
}

std::string TDecimalAmount::Text() const {
    if (IsZero()) return "0";
    const int64_t whole = IntegerDigits();
    const int64_t decimals = Decimals();
    if (whole + decimals > kMaxTextDigits) return std::string();
    std::string text = FNegative ? "-" : "";
    if (whole == 0) {
        // Example: digits "5" with exponent -2 give "0." plus one zero plus "5", that is "0.05".
        text += "0." + std::string(static_cast<size_t>(decimals) - FDigits.size(), '0') + FDigits;
    } else if (decimals == 0) {
        // Example: digits "12" with exponent 2 give "1200".
        text += FDigits + std::string(static_cast<size_t>(FExponent), '0');
    } else {
        text += FDigits.substr(0, static_cast<size_t>(whole)) + "." +
                FDigits.substr(static_cast<size_t>(whole));
    }
    return text;
}
