/*
 * Builds the byte frames of node requests, filled by the header's inline encoders, and maps each
 * batch command to the record size of the file it carries.
 */
#include "Net/Net.Protocol.h"

std::vector<uint8_t> NodeRequest(uint8_t ACode) { return std::vector<uint8_t>{ACode}; }

std::vector<uint8_t> NodeRequest(uint8_t ACode, int32_t AArg1) {
    // One code byte and one little-endian int32: code 102 with 7 gives the bytes 102, 7, 0, 0, 0.
    std::vector<uint8_t> out(5);
    EncodeNodeRequest(out.data(), ACode, AArg1);
    return out;
}

std::vector<uint8_t> NodeRequest(uint8_t ACode, int32_t AArg1, int32_t AArg2) {
    std::vector<uint8_t> out(9);
    EncodeNodeRequest(out.data(), ACode, AArg1, AArg2);
    return out;
}

// Codes 0, 100 and 101 answer 0, as does any unknown code.
int32_t NodeRecordSize(uint8_t ACode) {
    switch (ACode) {
        case kCmdQRVChainBlocks:
            return kQRVChainBlockSize;
        case kCmdDynQRVChainBlocks:
            return kDynQRVChainBlockSize;
        case kCmdTokenICOBlocks:
            return kTokenICOBlockSize;
        case kCmdSmartKeyBlocks:
            return kSmartKeyBlockSize;
        case kCmdTokenChainBlocks:
            return kTokenChainBlockSize;
        case kCmdDynTokenChainBlocks:
            return kDynTokenChainBlockSize;
        default:
            return 0;
    }
}
