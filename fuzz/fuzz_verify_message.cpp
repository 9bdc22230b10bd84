// Fuzz target of signature verification as peers reach it: any signature text
// and public-key bytes give a Boolean, never a crash or an exception, and the
// same answer for the signature text in upper and in lower case.
//
// Input: one byte n (the key length, taken mod 66), n key bytes, one byte m
// (the message length), m message bytes, and the rest as the signature text.
// The seeds hold a valid signature, so mutations start from the accepted road.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Crypto/Crypto.h"

namespace {

std::string WithCase(std::string AText, bool AUpper) {
    for (char& c : AText) {
        c = char(AUpper ? std::toupper(static_cast<unsigned char>(c))
                        : std::tolower(static_cast<unsigned char>(c)));
    }
    return AText;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    size_t pos = 0;
    const auto take = [&](size_t ACount) {
        const size_t count = std::min(ACount, ASize - pos);
        const uint8_t* start = AData + pos;
        pos += count;
        return std::string(reinterpret_cast<const char*>(start), count);
    };
    if (ASize == 0) return 0;
    const size_t keyLength = AData[pos++] % 66;
    const std::string keyText = take(keyLength);
    const TBytes key(keyText.begin(), keyText.end());
    const size_t messageLength = pos < ASize ? AData[pos++] : 0;
    const std::string message = take(messageLength);
    const std::string signature = take(ASize);

    const bool result = VerifyMessage(message, signature, key);
    // Only ASCII letters change case, and only hex letters matter to a
    // signature that verifies: both spellings must agree.
    if (VerifyMessage(message, WithCase(signature, true), key) !=
        VerifyMessage(message, WithCase(signature, false), key)) {
        std::abort();
    }
    if (result && !VerifyMessage(message, WithCase(signature, false), key)) std::abort();
    return 0;
}
