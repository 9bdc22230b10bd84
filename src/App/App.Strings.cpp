/*
 * Implements the shared text helpers: an ASCII case-blind comparison, a split that keeps empty
 * parts, and a scan of UTF-8 character offsets; they share no state.
 */
#include "App/App.Strings.h"

#include <algorithm>
#include <cctype>

// Compares byte by byte after lowering case; when one text is a prefix of the other, the shorter
// orders first ("ab" before "ABC"). The unsigned char cast keeps bytes above 0x7F from reaching
// tolower as negative values.
int CompareText(const std::string& A, const std::string& B) {
    const size_t n = std::min(A.size(), B.size());
    for (size_t i = 0; i < n; ++i) {
        const int a = std::tolower(static_cast<unsigned char>(A[i]));
        const int b = std::tolower(static_cast<unsigned char>(B[i]));
        if (a != b) return a < b ? -1 : 1;
    }
    if (A.size() == B.size()) return 0;
    return A.size() < B.size() ? -1 : 1;
}

std::vector<std::string> SplitString(const std::string& AText, char ADelimiter) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t pos = AText.find(ADelimiter, start);
        if (pos == std::string::npos) {
            parts.push_back(AText.substr(start));
            return parts;
        }
        // A delimiter at the very end still yields a trailing empty part ("a," gives "a", "").
        parts.push_back(AText.substr(start, pos - start));
        start = pos + 1;
    }
}

// Byte offsets of the code points of a UTF-8 text (a stray byte counts as one character).
std::vector<size_t> CodePointStarts(const std::string& AText) {
    std::vector<size_t> starts;
    starts.reserve(AText.size());
    size_t i = 0;
    while (i < AText.size()) {
        starts.push_back(i);
        unsigned char c = static_cast<unsigned char>(AText[i]);
        size_t len = 1;
        // Lead bytes F0..F7 take 4 bytes, E0..EF take 3, C2..DF take 2; F8..FF and 80..C1 stay
        // single bytes.
        if (c >= 0xF0 && c <= 0xF7) {
            len = 4;
        } else if (c >= 0xE0) {
            len = (c <= 0xEF) ? 3 : 1;
        } else if (c >= 0xC2) {
            len = 2;
        }
        if (len > 1) {
            // A sequence cut off by the text's end, or with a follower not of the form 10xxxxxx,
            // counts only its lead byte, and the scan goes on at the next byte ("\xC3A" gives
            // offsets 0 and 1).
            if (i + len > AText.size()) {
                len = 1;
            } else {
                for (size_t k = 1; k < len; ++k) {
                    if ((static_cast<unsigned char>(AText[i + k]) & 0xC0) != 0x80) {
                        len = 1;
                        break;
                    }
                }
            }
        }
        i += len;
    }
    return starts;
}
