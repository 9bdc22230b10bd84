/*
 * Checks that command inputs are well formed: bytes, words, seed phrases, session keys, token
 * names, tickers and new-token amounts. It also gives the text forms these commands use: trimmed
 * and cleaned texts, balances as decimal text, the local creation time and an address taken from a
 * public key. The functions share no state, and any of them can be called in any order.
 */
#include "App/App.Commands.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "App/App.Exceptions.h"
#include "App/App.Strings.h"

namespace {

bool IsControl(char C) {
    const unsigned char c = static_cast<unsigned char>(C);
    // Only bytes below 0x20 and DEL count, so the bytes of multi-byte UTF-8 text (0x80 and up)
    // pass.
    return c < 0x20 || c == 0x7F;
}

}  // namespace

bool HasNoControlCharacters(const std::string& AText) {
    for (char c : AText) {
        if (IsControl(c)) return false;
    }
    return true;
}

bool IsSingleWord(const std::string& AText) {
    return HasNoControlCharacters(AText) && AText.find(' ') == std::string::npos;
}

bool IsSeedPhrase(const std::string& APhrase) { return SplitString(APhrase, ' ').size() == 12; }

bool IsSessionKey(const std::string& AKey) {
    return AKey.size() == 34 && AKey.compare(0, 3, "ipa") == 0 && IsSingleWord(AKey);
}

std::string StripHexPrefix(const std::string& AText) {
    // A text shorter than 41 keeps its "0x": "0x" followed by 40 characters (42 in all) loses it,
    // but "0x12" stays as it is.
    if (AText.size() >= 41 && AText.compare(0, 2, "0x") == 0) return AText.substr(2);
    return AText;
}

bool IsValidTokenName(const std::string& AName) {
    static const std::string kAllowed =
        "QWERTYUIOPASDFGHJKLZXCVBNMqwertyuiopasdfghjklzxcvbnm0123456789-., ";
    if (AName.size() < 3 || AName.size() > 32) return false;
    return AName.find_first_not_of(kAllowed) == std::string::npos;
}

bool IsValidTicker(const std::string& ATicker) {
    static const std::string kAllowed = "QWERTYUIOPASDFGHJKLZXCVBNM1234567890";
    if (ATicker.size() < 3 || ATicker.size() > 8) return false;
    // A ticker such as "1ABC" is refused even though each of its characters is allowed.
    if (ATicker[0] >= '0' && ATicker[0] <= '9') return false;
    return ATicker.find_first_not_of(kAllowed) == std::string::npos;
}

std::string TrimSpaces(const std::string& AText) {
    size_t first = 0, last = AText.size();
    while (first < last && static_cast<unsigned char>(AText[first]) <= ' ') ++first;
    while (last > first && static_cast<unsigned char>(AText[last - 1]) <= ' ') --last;
    return AText.substr(first, last - first);
}

std::string CleanTokenText(const std::string& AText) {
    std::string out;
    for (char c : AText) {
        if (c != '<' && c != '>') out += c;
    }
    return TrimSpaces(out);
}

namespace {

std::string WithoutTrailingZeros(std::string AText) {
    if (AText.find('.') != std::string::npos) {
        while (AText.back() == '0') AText.pop_back();
        if (AText.back() == '.') AText.pop_back();
    }
    // A tiny negative amount rounds to "-0", as in -0.000000001 → "-0.00000000" → "-0", which is
    // shown as "0".
    return AText == "-0" ? "0" : AText;
}

}  // namespace

std::string BalanceText(double AAmount) {
    // The shortest text that reads back as the same double is the amount as it was stored; only
    // where that needs more than 8 decimals is the exact value rounded to 8. Rounding the exact
    // value alone would show the binary noise of large amounts (23258525171.61 is held as
    // 23258525171.6100006103...).
    char buf[400];
    auto result = std::to_chars(buf, buf + sizeof(buf), AAmount, std::chars_format::fixed);
    // A failed conversion gives the empty text, not a partial number.
    if (result.ec != std::errc()) return std::string();
    const char* dotAt = std::find(buf, result.ptr, '.');
    // Integers have no dot and are never rounded. For example, 0.1 keeps "0.1", but 0.000000001
    // has 9 decimals and becomes "0.00000000", which shows as "0".
    if (dotAt != result.ptr && result.ptr - dotAt - 1 > 8) {
        result = std::to_chars(buf, buf + sizeof(buf), AAmount, std::chars_format::fixed, 8);
        if (result.ec != std::errc()) return std::string();
    }
    return WithoutTrailingZeros(std::string(buf, result.ptr));
}

void CheckNewTokenAmount(int64_t AAmount, int32_t ADecimals) {
    if (AAmount < 1000 || AAmount > 9999999999999999LL) throw EValidError("invalid amount value");
    if (ADecimals < 2 || ADecimals > 8) throw EValidError("invalid decimals value");
    // The amount's digits plus the decimals must not exceed 18: a 4-digit amount such as 1000
    // allows up to 8 decimals, and a 16-digit one allows only 2.
    if (std::to_string(AAmount).size() + static_cast<size_t>(ADecimals) > 18)
        throw EValidError("invalid decimals value");
}

std::string CreationTimeText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof(buf), "%d.%m.%Y %H:%M:%S", &local);
    // The buffer holds the 19 characters of the text plus its terminator.
    return buf;
}

std::string AddressOfPublicKey(const std::string& APublicKey) {
    // A key of 40 characters or fewer is used whole after the "0x".
    return "0x" + (APublicKey.size() > 40 ? APublicKey.substr(APublicKey.size() - 40) : APublicKey);
}
