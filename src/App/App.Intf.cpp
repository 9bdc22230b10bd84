/*
 * Defines the two program-wide service pointers and the helpers that name tokens from their
 * registry and registration records. TokenTickerOf and TryGetNamedToken read those records through
 * an IAppCore. TTokenAddressIndex keeps two maps in step: each ID's first address, and each
 * lowercased address's set of IDs.
 */
#include "App/App.Intf.h"

std::shared_ptr<IAppCore> AppCore;
std::shared_ptr<IUI> UI;

#include <map>

#include "App/App.Commands.h"

TTokenTicker TokenTickerOf(IAppCore& ACore, const TCSmartKey& AKey) {
    TTokenTicker Result;
    TTokenICODat Registration;
    // Without a token ID or a stored registration, the registry record's own ticker is used and
    // Registered stays false.
    if (IsTokenID(AKey.SmartID()) && ACore.TryGetTokenICOByID(AKey.SmartID(), Registration)) {
        Result.Ticker = Registration.Abreviature();
        Result.Registered = true;
        Result.Disagrees = Result.Ticker != AKey.Abreviature();
    } else {
        Result.Ticker = AKey.Abreviature();
    }
    return Result;
}

bool TryGetNamedToken(IAppCore& ACore, const std::string& ATickerOrAddress, TCSmartKey& AKey) {
    const std::vector<TCSmartKey> Keys = ACore.GetAllSmartKeyBlocks();
    // The first record of each token ID, in ID order: the order of registration.
    std::map<Integer, const TCSmartKey*> ByID;
    for (const TCSmartKey& Key : Keys) {
        if (!IsTokenID(Key.SmartID())) continue;
        // An exact address match wins over any ticker match and returns the first such record in
        // stored order.
        if (Key.key1() == ATickerOrAddress) {
            AKey = Key;
            return true;
        }
        // emplace does not replace, so each ID keeps its first record; the pointers stay valid
        // while Keys lives.
        ByID.emplace(Key.SmartID(), &Key);
    }
    for (const auto& [ID, Key] : ByID) {
        TTokenICODat Registration;
        if (ACore.TryGetTokenICOByID(ID, Registration) &&
            Registration.Abreviature() == ATickerOrAddress) {
            AKey = *Key;
            return true;
        }
    }
    return false;
}

const char* const kSharedTokenAddressMessage =
    "the smartcontract address is shared by more than one token";

namespace {

// The address as a transfer's command carries it, in one letter case.
std::string WireTokenAddress(const std::string& AAddress) {
    std::string Address = StripHexPrefix(AAddress);
    for (char& C : Address)
        if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
    return Address;
}

}  // namespace

TTokenAddressIndex::TTokenAddressIndex(const std::vector<TCSmartKey>& AKeys) {
    for (const TCSmartKey& Key : AKeys) Add(Key);
}

std::vector<Integer> TTokenAddressIndex::Add(const TCSmartKey& AKey) {
    const std::string Address = WireTokenAddress(AKey.key1());
    // emplace keeps an ID's first address, but a later record of that ID is still added to its own
    // address's set below.
    FAddressOf.emplace(AKey.SmartID(), Address);
    std::set<Integer>& IDs = FIDsOf[Address];
    IDs.insert(AKey.SmartID());
    // ID 5 with "ab" then ID 7 with "AB" answers {5, 7}: both now count as shared.
    return std::vector<Integer>(IDs.begin(), IDs.end());
}

bool TTokenAddressIndex::IsShared(Integer ATokenID) const {
    const auto Address = FAddressOf.find(ATokenID);
    // at finds the address because Add gave every address in FAddressOf a set.
    return Address != FAddressOf.end() && FIDsOf.at(Address->second).size() > 1;
}

bool TTokenAddressIndex::IsSharedAddress(const std::string& AAddress) const {
    const auto IDs = FIDsOf.find(WireTokenAddress(AAddress));
    return IDs != FIDsOf.end() && IDs->second.size() > 1;
}

std::set<Integer> TTokenAddressIndex::SharedTokens() const {
    std::set<Integer> Result;
    for (const auto& [ID, Address] : FAddressOf)
        if (FIDsOf.at(Address).size() > 1) Result.insert(ID);
    return Result;
}
