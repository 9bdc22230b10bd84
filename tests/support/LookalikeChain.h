// The chain of the look-alike tests and benchmark: the generator's look-alike tokens first, then
// ordinary ones, each token chain three blocks long with two accounts; the first account's user
// can sign transfers with kLookalikeKey (its address is that key's).
#pragma once

#include <string>

#include "../tools/chaingen/ChainGen.h"
#include "Crypto/Crypto.h"

inline const std::string kLookalikeKey =
    "3c9229289a6125f7fdf1885a77bb12c37a8d3b4962d936f7e3084dece32a3ca1";

// kLookalikeKey's public key, and the address that goes with it.
inline std::string LookalikePublicKey() {
    std::string publicKey;
    TryGetPublicKey(kLookalikeKey, publicKey);
    return publicKey;
}
inline std::string LookalikeAddress() { return "0x" + LookalikePublicKey().substr(90); }

// ATokens tokens over AAccounts coin accounts and ABlocks coin blocks (and the look-alike blocks).
inline TChainGenOptions LookalikeChain(Integer ATokens, Integer AAccounts = 8,
                                       Integer ABlocks = 30) {
    TChainGenOptions options;
    options.Accounts = AAccounts;
    options.Blocks = ABlocks;
    options.Tokens = ATokens;
    options.TokenBlocks = 3;
    options.TokenAccounts = 2;
    options.Seed = 11;
    options.Lookalikes = true;
    options.FirstAddress = LookalikeAddress();
    return options;
}
