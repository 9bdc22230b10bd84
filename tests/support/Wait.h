// Waiting for an event in tests: poll a condition until it holds or a generous time-out passes
// (never a fixed sleep that stands for "long enough").
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// Polls ACondition every 5 ms until it holds or ATimeout passes; answers its last value.
inline bool WaitUntil(const std::function<bool()>& ACondition,
                      std::chrono::milliseconds ATimeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + ATimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ACondition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ACondition();
}

// The same with the time-out in milliseconds.
inline bool WaitUntil(const std::function<bool()>& ACondition, int ATimeoutMs) {
    return WaitUntil(ACondition, std::chrono::milliseconds(ATimeoutMs));
}
