// Fuzz target of the logs' secret masking (MaskSecrets): a secret planted in any text, in any
// spelling of its name the endpoints take and in any form it may arrive in (a query, a JSON
// member, JSON inside a JSON string), never survives the masking, whatever stands before or after
// it.
//
// Input: one byte of choices, one byte of the value's shape, one byte per letter of the name for
// its spelling, one byte that says where the rest splits, then the text before the secret and the
// text after it. The secret's words hold "~", which is taken out of the texts around it: any "~"
// left after the masking is a part of the secret that survived.
// - choices & 3: the name (session_key, password, private_key, seed_phrase);
// - choices >> 2 & 7: the form: a query's "=", a query's "%3D", a JSON string, a JSON string with
//   blanks around ":", JSON inside a JSON string (\"name\":\"value\"), a JSON array, a bare JSON
//   value, a query value before " HTTP/1.1";
// - shape & 3: one word, words with blanks, words with tabs, a phrase of twelve words;
// - spelling & 7 per letter: itself, upper case, "%xx", "%XX", "\u00xx" (the JSON forms only).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Web/server/server.HTTP.h"

namespace {

const char* const kNames[] = {"session_key", "password", "private_key", "seed_phrase"};

std::string Hex(unsigned char AByte, bool AUpper) {
    static const char* const kLower = "0123456789abcdef";
    static const char* const kUpper = "0123456789ABCDEF";
    const char* digits = AUpper ? kUpper : kLower;
    return std::string{digits[AByte >> 4], digits[AByte & 15]};
}

std::string WithoutMarks(const uint8_t* AData, size_t ASize) {
    std::string text;
    for (size_t i = 0; i < ASize; ++i)
        if (AData[i] != '~') text += static_cast<char>(AData[i]);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    if (ASize < 3) return 0;
    const uint8_t choices = AData[0], shape = AData[1];
    const std::string name = kNames[choices & 3];
    const int form = (choices >> 2) & 7;
    const bool json = form >= 2 && form <= 6;
    size_t at = 2;
    if (ASize < at + name.size() + 1) return 0;

    std::string spelled;
    for (const char letter : name) {
        const uint8_t how = AData[at++] & 7;
        const auto byte = static_cast<unsigned char>(letter);
        if (how == 1)
            spelled += static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 32 : letter);
        else if (how == 2 || how == 3)
            spelled += "%" + Hex(byte, how == 3);
        else if (how == 4 && json)
            spelled += "\\u00" + Hex(byte, false);
        else
            spelled += letter;
    }
    const size_t split = AData[at++];
    const size_t rest = ASize - at;
    const size_t beforeSize = rest == 0 ? 0 : split % (rest + 1);
    const std::string before = WithoutMarks(AData + at, beforeSize);
    const std::string after = WithoutMarks(AData + at + beforeSize, rest - beforeSize);

    const int words = (shape & 3) == 3 ? 12 : (shape & 3) == 0 ? 1 : 3;
    const char blank = (shape & 3) == 2 ? '\t' : ' ';
    std::string value;
    for (int i = 0; i < words; ++i) {
        if (i > 0) value += blank;
        value += "~w" + std::to_string(i) + "~";
    }

    std::string text = before;
    switch (form) {
        case 0:
            text += spelled + "=" + value;
            break;
        case 1:
            text += spelled + "%3D" + value;
            break;
        case 2:
            text += "\"" + spelled + "\":\"" + value + "\"";
            break;
        case 3:
            text += "\"" + spelled + "\" :\t \"" + value + "\"";
            break;
        case 4:
            text += "\\\"" + spelled + "\\\":\\\"" + value + "\\\"";
            break;
        case 5:
            text += "\"" + spelled + "\":[\"" + value + "\",\"" + value + "\"]";
            break;
        case 6:
            text += "\"" + spelled + "\": " + value;
            break;
        default:
            text += spelled + "=" + value + " HTTP/1.1";
            break;
    }
    text += after;

    const std::string masked = MaskSecrets(text);
    if (masked.find('~') != std::string::npos) {
        std::fprintf(stderr, "a secret survived:\n%s\nmasked:\n%s\n", text.c_str(), masked.c_str());
        std::abort();
    }
    return 0;
}
