// The message of the exception an action raises, for tests that check messages byte for byte.
#pragma once

#include <functional>
#include <string>

// The message of the TException AAction raises, or "<no exception>".
template <class TException>
std::string MessageOf(const std::function<void()>& AAction) {
    try {
        AAction();
    } catch (const TException& e) {
        return e.what();
    }
    return "<no exception>";
}
