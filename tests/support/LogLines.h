// Looking for whole log lines in the text of a log stream (ReadLogStream in TempDir.h).
#pragma once

#include <cstdlib>
#include <sstream>
#include <string>

#include "App/App.Logs.h"

// True when a line of ALogText ends with the marker of AType followed by AMessage (each line is a
// time stamp, the marker and the message, ended by CR LF).
inline bool HasLogLine(const std::string& ALogText, TLogType AType, const std::string& AMessage) {
    const std::string want = std::string(LogTypeMarker(AType)) + AMessage;
    std::istringstream in(ALogText);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() >= want.size() &&
            line.compare(line.size() - want.size(), want.size(), want) == 0) {
            return true;
        }
    }
    return false;
}

// How many times AMessage was logged in ALogText: a line holding it counts once, or N times when
// it ends with " (N times)" or " (1 time)" (a line that stands for N lines of one key,
// DoLogRepeated).
inline size_t CountLogged(const std::string& ALogText, const std::string& AMessage) {
    size_t count = 0;
    std::istringstream in(ALogText);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find(AMessage) == std::string::npos) continue;
        const auto endsWith = [&line](const std::string& AEnd) {
            return line.size() >= AEnd.size() &&
                   line.compare(line.size() - AEnd.size(), AEnd.size(), AEnd) == 0;
        };
        const size_t open = line.rfind(" (");
        const bool counted =
            open != std::string::npos && (endsWith(" times)") || endsWith(" time)"));
        count += counted ? std::strtoul(line.c_str() + open + 2, nullptr, 10) : 1;
    }
    return count;
}
