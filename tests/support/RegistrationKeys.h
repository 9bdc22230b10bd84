// The keys of a registration as the program leaves them in its key folder, checked against the
// account the stand-in central node (zorvik-central) created: its record of the login, password,
// account ID and public key.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "App/App.KeyFiles.h"
#include "App/App.Strings.h"
#include "Crypto/Crypto.h"
#include "support/TempDir.h"

// One account of the stand-in central node's record, DATA/central-logins.txt.
struct TCentralAccount {
    std::string Login, Password, ID, PublicKey;
};

// The account the stand-in central node created last over the chain folder AData; false while
// it has created none.
inline bool LastCentralAccount(const std::string& AData, TCentralAccount& AAccount) {
    std::vector<std::string> lines = SplitString(ReadFileText(AData + "/central-logins.txt"), '\n');
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.empty()) return false;
    const std::vector<std::string> fields = SplitString(lines.back(), ' ');
    if (fields.size() != 4) return false;
    AAccount = {fields[0], fields[1], fields[2], fields[3]};
    return true;
}

// The names of the files in the key folder under ABase, sorted; none when it does not exist.
inline std::vector<std::string> KeyFolderNames(const std::string& ABase) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(KeyFolder(ABase))) return names;
    for (const auto& entry : std::filesystem::directory_iterator(KeyFolder(ABase)))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The public key text of a seed phrase.
inline std::string PublicKeyOfPhrase(const std::string& APhrase) {
    const IAsymmetricCipherKeyPair pair = KeyPairFromPhrase(APhrase);
    std::string text = BytesToHex(
        std::static_pointer_cast<TECPublicKeyParameters>(pair->Public())->Q()->GetEncoded());
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The file at APath holds exactly the six lines of a registration of AAccount, whole: its public
// key is the one the central node recorded, and both its private key and its seed phrase give
// that key.
inline ::testing::AssertionResult HoldsTheKeysOf(const std::string& APath,
                                                 const TCentralAccount& AAccount) {
    const std::string text = ReadFileText(APath);
    const std::string seedStart = "\nseed phrase:\"";
    const size_t seedAt = text.find(seedStart);
    const size_t seedEnd = seedAt == std::string::npos
                               ? std::string::npos
                               : text.find("\"\n", seedAt + seedStart.size());
    if (seedEnd == std::string::npos)
        return ::testing::AssertionFailure() << APath << " holds no seed phrase:\n" << text;
    const std::string seed =
        text.substr(seedAt + seedStart.size(), seedEnd - seedAt - seedStart.size());
    std::string privateKey, publicKey, fromPrivate;
    ExtractKeys(text, privateKey, publicKey);
    if (!TryGetPublicKey(privateKey, fromPrivate) || fromPrivate != AAccount.PublicKey)
        return ::testing::AssertionFailure() << "its private key does not give the account's key";
    if (PublicKeyOfPhrase(seed) != AAccount.PublicKey)
        return ::testing::AssertionFailure() << "its seed phrase does not give the account's key";
    const std::string whole =
        RegistrationKeyLines(AAccount.PublicKey, privateKey, seed, AAccount.Login,
                             AAccount.Password, "0x" + AAccount.PublicKey.substr(90));
    if (text != whole)
        return ::testing::AssertionFailure() << APath << " holds\n"
                                             << text << "\ninstead of\n"
                                             << whole;
    return ::testing::AssertionSuccess();
}
