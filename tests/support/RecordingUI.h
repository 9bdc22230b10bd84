// A window double for tests: records every IUI call as a line of text, in order.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "App/App.Intf.h"

// Every recording and every getter takes FLock, so the code under test may call from any thread
// while the test reads; the getters hand back copies made under the lock.
class TRecordingUI : public IUI {
public:
    void Run() override { Record("Run"); }
    void ShowMainForm() override { Record("ShowMainForm"); }
    void ShowEnterPrivateKeyForm() override { Record("ShowEnterPrivateKeyForm"); }
    void ShowTotalBlocksToDownload(uint64_t ABlocksNumberToLoad) override {
        // Totals parses this exact text back ("ShowTotalBlocksToDownload 120" gives 120), so the
        // name, the single space and the decimal form must stay as they are.
        Record("ShowTotalBlocksToDownload " + std::to_string(ABlocksNumberToLoad));
    }
    void ShowDownloadProgress() override { Record("ShowDownloadProgress"); }
    void ShowDownloadingDone() override { Record("ShowDownloadingDone"); }
    void NotifyNewQRVBlocks(bool ANeedRefreshBalance) override {
        Record(std::string("NotifyNewQRVBlocks ") + (ANeedRefreshBalance ? "true" : "false"));
    }
    void NotifyNewToken(const TCSmartKey& ASmartKey) override {
        // The calls that carry a key push to FCalls and FSmartKeys under one lock hold, so the
        // n-th entry of SmartKeys belongs to the n-th key-carrying entry of Calls.
        std::lock_guard<std::mutex> guard(FLock);
        FCalls.push_back("NotifyNewToken");
        FSmartKeys.push_back(ASmartKey);
    }
    void NotifyNewTokenBlocks(const TCSmartKey& ASmartKey, bool ANeedRefreshBalance) override {
        std::lock_guard<std::mutex> guard(FLock);
        FCalls.push_back(std::string("NotifyNewTokenBlocks ") +
                         (ANeedRefreshBalance ? "true" : "false"));
        FSmartKeys.push_back(ASmartKey);
    }
    void NotifyNewICOBlocks() override { Record("NotifyNewICOBlocks"); }
    void NotifyNewDynTokenBlocks(const TCSmartKey& ASmartKey, bool ANeedRefreshBalance) override {
        std::lock_guard<std::mutex> guard(FLock);
        FCalls.push_back(std::string("NotifyNewDynTokenBlocks ") +
                         (ANeedRefreshBalance ? "true" : "false"));
        FSmartKeys.push_back(ASmartKey);
    }

    // The calls so far, e.g. "ShowTotalBlocksToDownload 120", "NotifyNewQRVBlocks true".
    std::vector<std::string> Calls() const {
        std::lock_guard<std::mutex> guard(FLock);
        return FCalls;
    }
    // The key records handed to NotifyNewToken, NotifyNewTokenBlocks and NotifyNewDynTokenBlocks,
    // in call order.
    std::vector<TCSmartKey> SmartKeys() const {
        std::lock_guard<std::mutex> guard(FLock);
        return FSmartKeys;
    }
    // The totals handed to ShowTotalBlocksToDownload, in call order.
    std::vector<uint64_t> Totals() const {
        std::lock_guard<std::mutex> guard(FLock);
        const std::string prefix = "ShowTotalBlocksToDownload ";
        std::vector<uint64_t> totals;
        for (const std::string& call : FCalls) {
            // rfind with position 0 matches only at the start, making this a prefix test; other
            // calls are skipped.
            if (call.rfind(prefix, 0) == 0) {
                totals.push_back(std::stoull(call.substr(prefix.size())));
            }
        }
        return totals;
    }
    // How many calls so far begin with APrefix, e.g. Count("ShowDownloadingDone").
    size_t Count(const std::string& APrefix) const {
        std::lock_guard<std::mutex> guard(FLock);
        size_t n = 0;
        for (const std::string& call : FCalls) {
            // A prefix match: Count("NotifyNewToken") also counts every "NotifyNewTokenBlocks
            // true" or "false" entry, and Count("NotifyNewTokenBlocks") counts both flag values.
            if (call.rfind(APrefix, 0) == 0) ++n;
        }
        return n;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(FLock);
        // Both lists are emptied together so the pairing of keys with key-carrying calls still
        // holds after a Clear.
        FCalls.clear();
        FSmartKeys.clear();
    }

private:
    // Only the calls without a key come through here.
    void Record(const std::string& ACall) {
        std::lock_guard<std::mutex> guard(FLock);
        FCalls.push_back(ACall);
    }

    // Mutable so that the const getters can lock it.
    mutable std::mutex FLock;
    std::vector<std::string> FCalls;
    std::vector<TCSmartKey> FSmartKeys;
};
