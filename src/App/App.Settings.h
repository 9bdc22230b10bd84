// The configuration file settings.ini in the program's base folder.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The test of a node address: four dot-separated numbers 0..255, a ":" and a port 0..65535,
// each part an integer with an optional sign ("127.0.0.1:50000"), read as a decimal number
// whatever zeros stand in front of it.
bool IsValidNodeAddress(const std::string& AAddress);
// The address as the test reads it, in the one form it is connected and listened on: each number
// in decimal without a sign or leading zeros ("127.000.000.010:+050000" is "127.0.0.10:50000").
// The system's own readers would take "010" as octal 8, and "08" for a host name to look up.
// False when the test fails.
bool TryReadNodeAddress(const std::string& AAddress, std::string& ANormal);

class TSettingsFile {
public:
    // Reads settings.ini from ABaseDir (the executable's folder by default); when the file is
    // missing, writes the defaults and saves them at once. Raises Exception naming the file when
    // something other than a regular file stands there (a FIFO, a device, a folder, a link to
    // nothing), when it is longer than 1 MiB, or when it cannot be read or the defaults written.
    explicit TSettingsFile(const std::string& ABaseDir = std::string());
    ~TSettingsFile();

    // Validates the file and publishes the listen address, the node pool, the HTTP port and the
    // central node's address; loads the tokens to follow. Raises Exception on the first problem.
    void Init();

    // The token changes save the file (written whole to a temporary, then renamed in place). A
    // save that fails raises Exception naming the file and the reason, and leaves the followed
    // list, in memory and on disk, as it was.
    void AddTokenToSync(int32_t ATokenID);
    // Follows several tokens with one save of the file (none when all were followed already).
    void AddTokensToSync(const std::vector<int32_t>& ATokenIDs);
    void RemoveTokenToSync(int32_t ATokenID);
    // The followed token IDs in list order (sorted as texts, so 10 comes before 9).
    std::vector<int32_t> GetTokensToSynchronize() const;

    const std::string& FilePath() const { return FFilePath; }

private:
    void ParseNodeList(const std::string& ANodes);
    void LoadTokensToSync();
    // Makes ATokens the followed list and saves; on failure restores the list and the document.
    void WriteTokensAndSave(std::vector<std::string> ATokens);
    void Save();
    static bool AddSyncToken(std::vector<std::string>& ATokens, const std::string& AText);

    std::string FPath;
    std::string FFilePath;
    // The INI document, read once at creation, written whole on every save.
    struct TIniDoc;
    std::unique_ptr<TIniDoc> FIni;
    // Token IDs as texts, sorted, duplicates ignored, compared without regard to case.
    std::vector<std::string> FSyncTokens;
    mutable std::recursive_mutex FLock;
};
