/*
 * Formats a printf-style message into a std::string by measuring its length first, then writing
 * into a buffer sized for it.
 */
#include "Crypto/Tessel/Tessel.Messages.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

std::string TesselFormat(const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    va_list copy;
    va_copy(copy, args);
    // One vsnprintf pass uses up a va_list, so the measuring pass works on a copy.
    const int needed = std::vsnprintf(nullptr, 0, AFormat, copy);
    va_end(copy);
    std::string result;
    if (needed > 0) {
        std::vector<char> buffer(static_cast<size_t>(needed) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), AFormat, args);
        result.assign(buffer.data(), static_cast<size_t>(needed));
    }
    va_end(args);
    return result;
}
