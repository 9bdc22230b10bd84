// A log object of the test's own in place of the global one, writing into a folder of its own.
#pragma once

#include <string>

#include "App/App.Logs.h"
#include "support/TempDir.h"

class TScopedLogs {
public:
    TScopedLogs() : FLogs(FDir.Path()) {
        FSaved = Logs;
        Logs = &FLogs;
    }
    ~TScopedLogs() { Logs = FSaved; }
    TScopedLogs(const TScopedLogs&) = delete;
    TScopedLogs& operator=(const TScopedLogs&) = delete;
    // What the stream holds once every queued line is written.
    std::string Stream(const std::string& AStream) {
        FLogs.Flush();
        return ReadLogStream(FDir.Path(), AStream);
    }
    std::string ConnectionsLog() { return Stream("connections"); }

private:
    TTempDir FDir;
    TLogs FLogs;
    TLogs* FSaved = nullptr;
};
