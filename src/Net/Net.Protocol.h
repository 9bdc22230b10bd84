// The node protocol's wire format: command bytes, little-endian int32 fields,
// the batch cap and the record sizes of the chain files it carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Command bytes.
constexpr uint8_t kCmdGoodbye = 0;
constexpr uint8_t kCmdValidation = 100;
constexpr uint8_t kCmdTotals = 101;
constexpr uint8_t kCmdQRVChainBlocks = 102;
constexpr uint8_t kCmdDynQRVChainBlocks = 103;
constexpr uint8_t kCmdTokenICOBlocks = 104;
constexpr uint8_t kCmdSmartKeyBlocks = 105;
constexpr uint8_t kCmdTokenChainBlocks = 106;
constexpr uint8_t kCmdDynTokenChainBlocks = 107;

// A reply carries at most this many records.
constexpr int32_t kNodeBatchMax = 3000;

// Record sizes of the chain files.
constexpr int32_t kQRVChainBlockSize = 120;      // coin blocks, dbc/token.chn
constexpr int32_t kDynQRVChainBlockSize = 104;   // coin accounts, dbc/token64.db
constexpr int32_t kTokenICOBlockSize = 360;      // token registrations, dbc/icodat.db
constexpr int32_t kSmartKeyBlockSize = 316;      // token registry, smartc/smartkey.db
constexpr int32_t kTokenChainBlockSize = 264;    // token blocks, smartc/<id>.chn
constexpr int32_t kDynTokenChainBlockSize = 96;  // token accounts, smartc/<id>.tkn

inline int32_t GetInt32LE(const uint8_t* AData) {
    return static_cast<int32_t>(
        static_cast<uint32_t>(AData[0]) | (static_cast<uint32_t>(AData[1]) << 8) |
        (static_cast<uint32_t>(AData[2]) << 16) | (static_cast<uint32_t>(AData[3]) << 24));
}

inline void PutInt32LE(uint8_t* AData, int32_t AValue) {
    uint32_t v = static_cast<uint32_t>(AValue);
    AData[0] = static_cast<uint8_t>(v);
    AData[1] = static_cast<uint8_t>(v >> 8);
    AData[2] = static_cast<uint8_t>(v >> 16);
    AData[3] = static_cast<uint8_t>(v >> 24);
}

// Writes a request of 5 bytes (code, int32) into AOut.
inline void EncodeNodeRequest(uint8_t* AOut, uint8_t ACode, int32_t AArg1) {
    AOut[0] = ACode;
    PutInt32LE(AOut + 1, AArg1);
}

// Writes a request of 9 bytes (code, int32, int32) into AOut.
inline void EncodeNodeRequest(uint8_t* AOut, uint8_t ACode, int32_t AArg1, int32_t AArg2) {
    AOut[0] = ACode;
    PutInt32LE(AOut + 1, AArg1);
    PutInt32LE(AOut + 5, AArg2);
}

// The request bytes of a command: 1 byte for 0 and 101, 5 for 102 to 105,
// 9 for 106 and 107.
std::vector<uint8_t> NodeRequest(uint8_t ACode);
std::vector<uint8_t> NodeRequest(uint8_t ACode, int32_t AArg1);
std::vector<uint8_t> NodeRequest(uint8_t ACode, int32_t AArg1, int32_t AArg2);

// The record count of a batch reply is valid when 0 <= n <= 3000.
inline bool IsValidBatchCount(int32_t ACount) { return ACount >= 0 && ACount <= kNodeBatchMax; }

// The record size of the file a batch command carries; 0 for other codes.
int32_t NodeRecordSize(uint8_t ACode);
