// The message of the exception an action raises, for tests that check messages byte for byte.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

// What MessageOf answers when the action raised nothing.
inline constexpr const char* kNoException = "<no exception>";

// The message of the TException AAction raises, or kNoException. Any other exception passes
// through (the test fails with it).
template <class TException>
std::string MessageOf(const std::function<void()>& AAction) {
    try {
        AAction();
    } catch (const TException& e) {
        return e.what();
    }
    return kNoException;
}

// The class and the message of what an action raised.
struct TRaised {
    std::string Class;  // the exception's own class, e.g. "EAuthError"; "none" when nothing
    std::string Message;
};

// What AAction raises, for tests that check which class a failure maps to, whatever it is.
inline TRaised RaisedBy(const std::function<void()>& AAction) {
    try {
        AAction();
    } catch (const std::exception& e) {
        int status = 0;
        std::unique_ptr<char, void (*)(void*)> name(
            abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
        return {status == 0 ? name.get() : typeid(e).name(), e.what()};
    }
    return {"none", ""};
}
