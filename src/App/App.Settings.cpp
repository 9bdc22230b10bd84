#include "App/App.Settings.h"

#include <sys/stat.h>
#include <unistd.h>

// UTF-8 text is kept as it is.
#define SI_NO_CONVERSION
// The member definitions come with the header (the packaged library holds other instantiations).
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "App/App.Exceptions.h"
#include "App/App.Logs.h"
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
    RemoveSaveTemporaries();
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

namespace {

// Lower-cased ASCII: section and key names are matched without regard to case, as the INI reader
// matches them.
std::string LowerAscii(std::string AText) {
    for (char& c : AText)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return AText;
}

std::string TrimBlanks(const std::string& AText) {
    const size_t first = AText.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return AText.substr(first, AText.find_last_not_of(" \t") + 1 - first);
}

// AText with the value of every "tokens" key of a [sync] section set to AValue, every other byte
// kept; a file without one gets it (after its [sync] header, or in a new section at its end).
std::string WithSyncTokens(const std::string& AText, const std::string& AValue) {
    const std::string eol = AText.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::string out;
    std::string section;
    bool replaced = false;
    size_t syncHeaderEnd = std::string::npos;  // where the first [sync] header's line ends in out
    size_t at = 0;
    while (at < AText.size()) {
        size_t end = AText.find('\n', at);
        const bool hasBreak = end != std::string::npos;
        if (!hasBreak) end = AText.size();
        std::string line = AText.substr(at, end - at);
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr) line.pop_back();
        std::string body = line;
        // A UTF-8 byte order mark before the first line.
        if (at == 0 && body.rfind("\xEF\xBB\xBF", 0) == 0) body = body.substr(3);
        const std::string trimmed = TrimBlanks(body);
        if (!trimmed.empty() && trimmed[0] == '[' && trimmed.find(']') != std::string::npos) {
            section = LowerAscii(TrimBlanks(trimmed.substr(1, trimmed.find(']') - 1)));
        } else if (section == "sync" && !trimmed.empty() && trimmed[0] != ';' &&
                   trimmed[0] != '#' && body.find('=') != std::string::npos &&
                   LowerAscii(TrimBlanks(body.substr(0, body.find('=')))) == "tokens") {
            // The key and the blanks after "=" as they were; the value replaced.
            const size_t equals = line.find('=');
            size_t value = equals + 1;
            while (value < line.size() && (line[value] == ' ' || line[value] == '\t')) ++value;
            line = line.substr(0, value) + AValue;
            replaced = true;
        }
        out += line;
        if (cr) out += '\r';
        if (hasBreak) out += '\n';
        if (section == "sync" && syncHeaderEnd == std::string::npos && !trimmed.empty() &&
            trimmed[0] == '[')
            syncHeaderEnd = hasBreak ? out.size() : std::string::npos;
        at = hasBreak ? end + 1 : end;
    }
    if (replaced) return out;
    const std::string key = "tokens=" + AValue + eol;
    if (syncHeaderEnd != std::string::npos) return out.insert(syncHeaderEnd, key);
    if (!out.empty() && out.back() != '\n') out += eol;
    return out + "[sync]" + eol + key;
}

}  // namespace

void TSettingsFile::SaveTokens(const std::string& AValue) {
    // The file as it is now: edits made while the program runs are kept.
    std::string text, why;
    int err = 0;
    if (!ReadRegularFile(FFilePath, kMaxSettingsBytes, text, err, why)) {
        if (err == ENOENT && OddFileKind(FFilePath).empty()) why = "It is gone";
    } else {
        CSimpleIniA check;
        check.SetUnicode(true);
        if (check.LoadData(text) < 0) why = "It cannot be read as settings";
    }
    if (!why.empty()) {
        const std::string message = "Cannot save file \"" + FFilePath +
                                    "\". It changed in a way the program cannot keep (" + why +
                                    "): the followed tokens were not saved";
        DoLog(message, TLogType::ERROR, TLogFolder::connections);
        throw Exception(message);
    }
    const std::string data = WithSyncTokens(text, AValue);
    ReplaceFile(data);
    // The document follows the file, for whatever reads it later.
    FIni->Reset();
    FIni->LoadData(data);
}

void TSettingsFile::RemoveSaveTemporaries() {
    // A save stopped or killed between writing its temporary and renaming it leaves the temporary
    // beside the file it was for (the target of a link, for a settings file that is one).
    std::string target = FFilePath;
    char* resolved = realpath(FFilePath.c_str(), nullptr);
    if (resolved != nullptr) {
        target = resolved;
        free(resolved);
    }
    for (const std::string& file : {FFilePath, target}) {
        const std::string prefix = "." + NameOf(file) + ".tmp-";
        RemoveTemporaries(
            FolderOf(file), [&](const std::string& AName) { return IsTempFileName(AName, prefix); },
            false);
    }
}

void TSettingsFile::Save() {
    std::string data;
    if (FIni->Save(data) < 0) throw Exception("Cannot write the settings");
    ReplaceFile(data);
}

void TSettingsFile::ReplaceFile(const std::string& AData) {
    const std::string& data = AData;
    // A file the program writes is one it starts with.
    if (data.size() > kMaxSettingsBytes) {
        throw Exception("Cannot write file \"" + FFilePath + "\". It would be longer than " +
                        std::to_string(kMaxSettingsBytes) + " bytes");
    }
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
    if (stat(target.c_str(), &st) == 0) {
        // Only a regular file is replaced: a link that came to point at a device or a folder
        // since the file was read must not have that replaced by the settings.
        if (!S_ISREG(st.st_mode)) {
            throw Exception("Cannot write file \"" + FFilePath + "\". " + OddFileKind(target));
        }
        mode = st.st_mode & 07777;
    }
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
    // The list changes only with the file: a save that fails leaves it as it was, so that the next
    // change sees the same difference and saves it again.
    std::string joined;
    for (size_t i = 0; i < ATokens.size(); ++i) {
        if (i > 0) joined += ",";
        joined += ATokens[i];
    }
    SaveTokens("[" + joined + "]");
    FSyncTokens = std::move(ATokens);
}

std::vector<int32_t> TSettingsFile::AddTokenToSync(int32_t ATokenID) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    std::vector<std::string> tokens = FSyncTokens;
    std::vector<int32_t> refused;
    if (!AddSyncTokenWithin(tokens, ATokenID)) refused.push_back(ATokenID);
    WriteTokensAndSave(std::move(tokens));
    return refused;
}

std::vector<int32_t> TSettingsFile::AddTokensToSync(const std::vector<int32_t>& ATokenIDs) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    std::vector<std::string> tokens = FSyncTokens;
    const size_t before = tokens.size();
    std::vector<int32_t> refused;
    for (int32_t id : ATokenIDs) {
        if (!AddSyncTokenWithin(tokens, id)) refused.push_back(id);
    }
    if (tokens.size() != before) WriteTokensAndSave(std::move(tokens));
    return refused;
}

namespace {
std::atomic<size_t> GFollowedBoundForTests{0};
}  // namespace

size_t TSettingsFile::MaxFollowedTokens() {
    const size_t bound = GFollowedBoundForTests.load();
    return bound == 0 ? kMaxFollowedTokens : bound;
}

void TSettingsFile::SetMaxFollowedTokensForTests(size_t ABound) {
    GFollowedBoundForTests.store(std::min(ABound, kMaxFollowedTokens));
}

bool TSettingsFile::AddSyncTokenWithin(std::vector<std::string>& ATokens, int32_t ATokenID) {
    const std::string text = std::to_string(ATokenID);
    if (ATokens.size() < MaxFollowedTokens()) {
        AddSyncToken(ATokens, text);
        return true;
    }
    // The list is full: only a token followed already is.
    return std::binary_search(
        ATokens.begin(), ATokens.end(), text,
        [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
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
