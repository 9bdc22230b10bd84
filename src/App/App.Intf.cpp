#include "App/App.Intf.h"

std::shared_ptr<IAppCore> AppCore;
std::shared_ptr<IUI> UI;

#include <map>

TTokenTicker TokenTickerOf(IAppCore& ACore, const TCSmartKey& AKey) {
    TTokenTicker Result;
    TTokenICODat Registration;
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
        if (Key.key1() == ATickerOrAddress) {
            AKey = Key;
            return true;
        }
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
