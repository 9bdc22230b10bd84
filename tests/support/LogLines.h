// Looking for whole log lines in the text of a log stream (ReadLogStream in TempDir.h).
#pragma once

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
