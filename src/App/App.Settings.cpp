#include "App/App.Settings.h"

#include <fcntl.h>
#include <unistd.h>

// UTF-8 text is kept as it is.
#define SI_NO_CONVERSION
// The member definitions come with the header (the packaged library holds other instantiations).
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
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

bool IsValidNodeAddress(const std::string& AAddress) {
    if (AAddress.find('.') == std::string::npos || AAddress.find(':') == std::string::npos) {
        return false;
    }
    // The host's four numbers come before the one ":", the port after it.
    size_t colon = AAddress.find(':');
    if (AAddress.find(':', colon + 1) != std::string::npos) return false;
    std::vector<std::string> octets = SplitString(AAddress.substr(0, colon), '.');
    if (octets.size() != 4) return false;
    for (const std::string& octet : octets) {
        int32_t value = 0;
        if (!TryStrToInt(octet, value) || value < 0 || value > 255) return false;
    }
    int32_t port = 0;
    return TryStrToInt(AAddress.substr(colon + 1), port) && port >= 0 && port <= 65535;
}

TSettingsFile::TSettingsFile(const std::string& ABaseDir)
    : FPath(ABaseDir.empty() ? GetExeDir() : ABaseDir), FIni(std::make_unique<TIniDoc>()) {
    if (FPath.back() != '/') FPath += '/';
    FFilePath = JoinPath(FPath, kSettingsFileName);
    FIni->SetUnicode(true);
    FIni->SetSpaces(false);
    if (FileExists(FFilePath)) {
        if (FIni->LoadFile(FFilePath.c_str()) < 0) {
            throw Exception("Cannot open file \"" + FFilePath + "\". " + strerror(errno));
        }
    } else {
        FIni->SetValue("connections", "listen_to", kDefaultListenTo);
        FIni->SetValue("connections", "nodes", (std::string("[") + kDefaultNode + "]").c_str());
        FIni->SetValue("http", "port", kDefaultHTTPPort);
        FIni->SetValue("sync", "tokens", "[]");
        Save();
    }
}

void TSettingsFile::Save() {
    std::string data;
    if (FIni->Save(data) < 0) throw Exception("Cannot write the settings");
    // A temporary file in the same folder, then a rename: a crash never leaves half a file.
    std::string temp = FFilePath + ".tmp";
    int err = 0;
    if (!WriteFileData(temp, data, O_WRONLY | O_TRUNC, true, err)) {
        unlink(temp.c_str());
        throw Exception("Cannot create file \"" + FFilePath + "\". " + strerror(err));
    }
    if (rename(temp.c_str(), FFilePath.c_str()) != 0) {
        err = errno;
        unlink(temp.c_str());
        throw Exception("Cannot create file \"" + FFilePath + "\". " + strerror(err));
    }
    // The rename itself reaches the disk before anything the caller writes after the save (the
    // keys of newly followed tokens): after a power loss the followed list is never older than
    // the chain files. Best effort: a folder that cannot be synced is no reason to fail the save.
    int dir = open(FPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

void TSettingsFile::Init() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (!FileExists(FFilePath)) {
        throw Exception("Settings file not found. Please, restart the application");
    }
    std::string listenTo = FIni->GetValue("connections", "listen_to", "");
    if (listenTo.empty()) throw Exception("incorrect settings file");
    if (!IsValidNodeAddress(listenTo))
        throw Exception(Quoted("address \"%s\" is invalid", listenTo));
    ListenTo = listenTo;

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
        if (!IsValidNodeAddress(central)) {
            throw Exception(Quoted("address \"%s\" is invalid", central));
        }
        size_t colon = central.find(':');
        CentralNodeHost = central.substr(0, colon);
        CentralNodePort = static_cast<uint16_t>(StrToInt(central.substr(colon + 1)));
    }

    LoadTokensToSync();
}

void TSettingsFile::ParseNodeList(const std::string& ANodes) {
    std::string list = StripBrackets(ANodes);
    if (list.empty()) return;
    for (const std::string& part : SplitString(list, ',')) {
        if (!IsValidNodeAddress(part)) throw Exception(Quoted("Address \"%s\" is invalid", part));
        NodesManager.AddNodeToPool(part);
    }
}

bool TSettingsFile::AddSyncToken(const std::string& AText) {
    auto pos = std::lower_bound(
        FSyncTokens.begin(), FSyncTokens.end(), AText,
        [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    if (pos != FSyncTokens.end() && CompareText(*pos, AText) == 0) return false;
    FSyncTokens.insert(pos, AText);
    return true;
}

void TSettingsFile::LoadTokensToSync() {
    FSyncTokens.clear();
    std::string list = StripBrackets(FIni->GetValue("sync", "tokens", "[]"));
    for (const std::string& part : SplitString(list, ',')) {
        int32_t value = 0;
        if (TryStrToInt(part, value)) AddSyncToken(part);
    }
}

void TSettingsFile::WriteTokensAndSave() {
    std::string joined;
    for (size_t i = 0; i < FSyncTokens.size(); ++i) {
        if (i > 0) joined += ",";
        joined += FSyncTokens[i];
    }
    FIni->SetValue("sync", "tokens", ("[" + joined + "]").c_str());
    Save();
}

void TSettingsFile::AddTokenToSync(int32_t ATokenID) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    AddSyncToken(std::to_string(ATokenID));
    WriteTokensAndSave();
}

void TSettingsFile::AddTokensToSync(const std::vector<int32_t>& ATokenIDs) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    bool changed = false;
    for (int32_t id : ATokenIDs) changed = AddSyncToken(std::to_string(id)) || changed;
    if (changed) WriteTokensAndSave();
}

void TSettingsFile::RemoveTokenToSync(int32_t ATokenID) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    const std::string text = std::to_string(ATokenID);
    auto pos = std::find_if(FSyncTokens.begin(), FSyncTokens.end(),
                            [&](const std::string& s) { return CompareText(s, text) == 0; });
    if (pos == FSyncTokens.end()) return;
    FSyncTokens.erase(pos);
    WriteTokensAndSave();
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
