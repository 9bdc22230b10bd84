#include "App/App.Settings.h"

#include <sys/stat.h>
#include <unistd.h>

// UTF-8 text is kept as it is.
#define SI_NO_CONVERSION
// The member definitions come with the header (the packaged library holds other instantiations).
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "App/App.Exceptions.h"
#include "App/App.Paths.h"
#include "App/App.Strings.h"
#include "Net/Net.Data.h"

namespace {

constexpr const char* kSettingsFileName = "settings.ini";
constexpr const char* kDefaultListenTo = "127.0.0.1:50000";
constexpr const char* kDefaultNode = "127.0.0.1:50001";
constexpr const char* kDefaultHTTPPort = "8917";
// Far beyond any settings file written by hand; a larger one is no settings file.
constexpr size_t kMaxSettingsBytes = 1 << 20;

std::string Quoted(const char* AFormat, const std::string& AValue) {
    // AFormat holds one %s between double quotes.
    std::string format = AFormat;
    size_t pos = format.find("%s");
    return format.substr(0, pos) + AValue + format.substr(pos + 2);
}

std::string StripBrackets(const std::string& AText) {
    size_t first = 0;
    size_t last = AText.size();
    while (first < last && (AText[first] == '[' || AText[first] == ']')) ++first;
    while (last > first && (AText[last - 1] == '[' || AText[last - 1] == ']')) --last;
    return AText.substr(first, last - first);
}

}  // namespace

struct TSettingsFile::TIniDoc : CSimpleIniA {};

TSettingsFile::~TSettingsFile() = default;

bool TryReadNodeAddress(const std::string& AAddress, std::string& ANormal) {
    if (AAddress.find('.') == std::string::npos || AAddress.find(':') == std::string::npos) {
        return false;
    }
    // The host's four numbers come before the one ":", the port after it.
    size_t colon = AAddress.find(':');
    if (AAddress.find(':', colon + 1) != std::string::npos) return false;
    std::vector<std::string> octets = SplitString(AAddress.substr(0, colon), '.');
    if (octets.size() != 4) return false;
    std::string normal;
    for (const std::string& octet : octets) {
        int32_t value = 0;
        if (!TryStrToInt(octet, value) || value < 0 || value > 255) return false;
        normal += std::to_string(value) + ".";
    }
    int32_t port = 0;
    if (!TryStrToInt(AAddress.substr(colon + 1), port) || port < 0 || port > 65535) return false;
    normal.back() = ':';
    ANormal = normal + std::to_string(port);
    return true;
}

bool IsValidNodeAddress(const std::string& AAddress) {
    std::string normal;
    return TryReadNodeAddress(AAddress, normal);
}

TSettingsFile::TSettingsFile(const std::string& ABaseDir)
    : FPath(ABaseDir.empty() ? GetExeDir() : ABaseDir), FIni(std::make_unique<TIniDoc>()) {
    if (FPath.back() != '/') FPath += '/';
    FFilePath = JoinPath(FPath, kSettingsFileName);
    FIni->SetUnicode(true);
    FIni->SetSpaces(false);
    // Read without blocking and only from a regular file: a FIFO in its place would hold the
    // start (and the lock) for good, a device would be read without end.
    std::string text, why;
    int err = 0;
    if (ReadRegularFile(FFilePath, kMaxSettingsBytes, text, err, why)) {
        if (FIni->LoadData(text) < 0) {
            throw Exception("Cannot open file \"" + FFilePath +
                            "\". It cannot be read as settings");
        }
    } else if (err == ENOENT && OddFileKind(FFilePath).empty()) {
        FIni->SetValue("connections", "listen_to", kDefaultListenTo);
        FIni->SetValue("connections", "nodes", (std::string("[") + kDefaultNode + "]").c_str());
        FIni->SetValue("http", "port", kDefaultHTTPPort);
        FIni->SetValue("sync", "tokens", "[]");
        Save();
    } else {
        throw Exception("Cannot open file \"" + FFilePath + "\". " + why);
    }
}

void TSettingsFile::Save() {
    std::string data;
    if (FIni->Save(data) < 0) throw Exception("Cannot write the settings");
    // A settings file that is a link to one kept elsewhere stays that link: the file it points
    // at is the one replaced, with the mode it has.
    std::string target = FFilePath;
    mode_t mode = 0644;
    struct stat st {};
    if (lstat(FFilePath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char* resolved = realpath(FFilePath.c_str(), nullptr);
        if (resolved == nullptr) {
            throw Exception("Cannot write file \"" + FFilePath + "\". " + strerror(errno));
        }
        target = resolved;
        free(resolved);
    }
    if (stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    ReplaceFileWhole(target, data, mode);
}

void TSettingsFile::Init() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (!FileExists(FFilePath)) {
        throw Exception("Settings file not found. Please, restart the application");
    }
    std::string listenTo = FIni->GetValue("connections", "listen_to", "");
    if (listenTo.empty()) throw Exception("incorrect settings file");
    // Every address is published as the check read it, so it is connected (or listened on) as
    // that address and no other.
    std::string normal;
    if (!TryReadNodeAddress(listenTo, normal))
        throw Exception(Quoted("address \"%s\" is invalid", listenTo));
    ListenTo = normal;

    ParseNodeList(FIni->GetValue("connections", "nodes", ""));
    if (NodesManager.IsEmpty()) throw Exception("nodes addresses are not specified");

    std::string port = FIni->GetValue("http", "port", "");
    if (port.empty()) throw Exception("incorrect settings file");
    int32_t portValue = 0;
    if (!TryStrToInt(port, portValue) || portValue < 0 || portValue > 65535) {
        throw Exception(Quoted("HTTP port \"%s\" is invalid", port));
    }
    HTTPPort = static_cast<uint16_t>(portValue);

    // The central node is built in; an optional "central_node" moves it (tests, local networks).
    std::string central = FIni->GetValue("connections", "central_node", "");
    if (central.empty()) {
        CentralNodeHost = kDefaultCentralNodeHost;
        CentralNodePort = kDefaultCentralNodePort;
    } else {
        if (!TryReadNodeAddress(central, normal)) {
            throw Exception(Quoted("address \"%s\" is invalid", central));
        }
        size_t colon = normal.find(':');
        CentralNodeHost = normal.substr(0, colon);
        CentralNodePort = static_cast<uint16_t>(StrToInt(normal.substr(colon + 1)));
    }

    LoadTokensToSync();
}

void TSettingsFile::ParseNodeList(const std::string& ANodes) {
    std::string list = StripBrackets(ANodes);
    if (list.empty()) return;
    for (const std::string& part : SplitString(list, ',')) {
        std::string normal;
        if (!TryReadNodeAddress(part, normal))
            throw Exception(Quoted("Address \"%s\" is invalid", part));
        NodesManager.AddNodeToPool(normal);
    }
}

bool TSettingsFile::AddSyncToken(std::vector<std::string>& ATokens, const std::string& AText) {
    auto pos = std::lower_bound(
        ATokens.begin(), ATokens.end(), AText,
        [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    if (pos != ATokens.end() && CompareText(*pos, AText) == 0) return false;
    ATokens.insert(pos, AText);
    return true;
}

void TSettingsFile::LoadTokensToSync() {
    FSyncTokens.clear();
    std::string list = StripBrackets(FIni->GetValue("sync", "tokens", "[]"));
    for (const std::string& part : SplitString(list, ',')) {
        int32_t value = 0;
        if (TryStrToInt(part, value)) AddSyncToken(FSyncTokens, part);
    }
}

void TSettingsFile::WriteTokensAndSave(std::vector<std::string> ATokens) {
    // The list and the document change only with the file: a save that fails leaves both as
    // they were, so that the next change sees the same difference and saves it again.
    std::vector<std::string> oldTokens = std::move(FSyncTokens);
    const bool hadSection = FIni->GetSectionSize("sync") >= 0;
    const char* oldValue = FIni->GetValue("sync", "tokens", nullptr);
    const std::string oldText = oldValue ? oldValue : "";
    FSyncTokens = std::move(ATokens);
    std::string joined;
    for (size_t i = 0; i < FSyncTokens.size(); ++i) {
        if (i > 0) joined += ",";
        joined += FSyncTokens[i];
    }
    try {
        FIni->SetValue("sync", "tokens", ("[" + joined + "]").c_str());
        Save();
    } catch (...) {
        FSyncTokens = std::move(oldTokens);
        if (oldValue != nullptr) {
            FIni->SetValue("sync", "tokens", oldText.c_str());
        } else {
            FIni->Delete("sync", "tokens", !hadSection);
        }
        throw;
    }
}

void TSettingsFile::AddTokenToSync(int32_t ATokenID) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    std::vector<std::string> tokens = FSyncTokens;
    AddSyncToken(tokens, std::to_string(ATokenID));
    WriteTokensAndSave(std::move(tokens));
}

void TSettingsFile::AddTokensToSync(const std::vector<int32_t>& ATokenIDs) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    std::vector<std::string> tokens = FSyncTokens;
    bool changed = false;
    for (int32_t id : ATokenIDs) changed = AddSyncToken(tokens, std::to_string(id)) || changed;
    if (changed) WriteTokensAndSave(std::move(tokens));
}

void TSettingsFile::RemoveTokenToSync(int32_t ATokenID) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    const std::string text = std::to_string(ATokenID);
    std::vector<std::string> tokens = FSyncTokens;
    auto pos = std::find_if(tokens.begin(), tokens.end(),
                            [&](const std::string& s) { return CompareText(s, text) == 0; });
    if (pos == tokens.end()) return;
    tokens.erase(pos);
    WriteTokensAndSave(std::move(tokens));
}

std::vector<int32_t> TSettingsFile::GetTokensToSynchronize() const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    std::vector<int32_t> ids;
    for (const std::string& text : FSyncTokens) {
        int32_t value = 0;
        if (TryStrToInt(text, value)) ids.push_back(value);
    }
    return ids;
}
