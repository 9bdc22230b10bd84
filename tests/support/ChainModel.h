// What the accounts of a chain hold after its blocks are applied, worked out from the generated
// blocks alone: the expected values of the tests of the chain store, independent of the store.
#pragma once

#include <vector>

#include "Blockchain/Blockchain.BaseTypes.h"

// LastBlock of every account of ABefore once the blocks ABlocks[0 .. ACount - 1] are applied in
// order: the last block that names the account as a party, or the value it had before.
template <typename TBlock, typename TAccount>
std::vector<Integer> LastBlocksAfter(const std::vector<TBlock>& ABlocks, Integer ACount,
                                     const std::vector<TAccount>& ABefore) {
    std::vector<Integer> last;
    for (const TAccount& a : ABefore) last.push_back(a.LastBlock());
    for (Integer i = 0; i < ACount; ++i) {
        const TBytes bytes = ABlocks[i].ToBytes();
        for (int party = 0; party < 2; ++party) {
            const Integer account = TBlock::PartyTokenID(bytes.data(), party);
            if (account >= 0 && account < static_cast<Integer>(last.size())) last[account] = i;
        }
    }
    return last;
}

// LastBlock of every record of AAccounts.
template <typename TAccount>
std::vector<Integer> LastBlocksOf(const std::vector<TAccount>& AAccounts) {
    std::vector<Integer> last;
    for (const TAccount& a : AAccounts) last.push_back(a.LastBlock());
    return last;
}
