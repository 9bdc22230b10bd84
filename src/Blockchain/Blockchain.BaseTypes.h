// Fixed-size records of the node: coin and token chain blocks, coin and token
// accounts, token registrations, the token registry, and the two result rows
// that the chain store builds for histories and the explorer.
//
// The six chain records are a file and wire format. Each is held as its raw
// bytes with typed little-endian accessors; padding bytes are kept exactly as
// received. A short string field is one length byte followed by the text; a
// reader never takes more than the field's span leaves after the length byte,
// whatever the length byte says.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

using Integer = int32_t;
using Int64 = int64_t;
using TBytes = std::vector<uint8_t>;
using TDateTime = double;  // days since 1899-12-30, the fraction is the time of day

// A stored time as milliseconds since 1970-01-01 00:00:00 (the stored value taken as it is, with
// no time-zone conversion), rounded to the millisecond (or 12:00:01 would come out a second
// short). False for a value that names no time the window or the API can write: not finite, or
// (once rounded) outside the years 1 to 9999.
inline bool TryDateTimeToUnixMs(TDateTime AValue, int64_t& AMs) {
    constexpr double kFirstDay = -693593.0;  // 0001-01-01
    constexpr double kEndDay = 2958466.0;    // 10000-01-01
    constexpr double kUnixDay = 25569.0;     // 1970-01-01
    constexpr double kMsPerDay = 86400000.0;
    if (!std::isfinite(AValue)) return false;
    const double Ms = std::round((AValue - kUnixDay) * kMsPerDay);
    if (!(Ms >= (kFirstDay - kUnixDay) * kMsPerDay && Ms < (kEndDay - kUnixDay) * kMsPerDay))
        return false;
    AMs = static_cast<int64_t>(Ms);
    return true;
}

// ---- little-endian helpers --------------------------------------------------

template <typename T>
inline T LoadLE(const uint8_t* P) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::array<uint8_t, sizeof(T)> Buf;
    std::memcpy(Buf.data(), P, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
        for (size_t I = 0; I < sizeof(T) / 2; ++I) std::swap(Buf[I], Buf[sizeof(T) - 1 - I]);
    }
    T Value;
    std::memcpy(&Value, Buf.data(), sizeof(T));
    return Value;
}

template <typename T>
inline void StoreLE(uint8_t* P, T Value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::array<uint8_t, sizeof(T)> Buf;
    std::memcpy(Buf.data(), &Value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) {
        for (size_t I = 0; I < sizeof(T) / 2; ++I) std::swap(Buf[I], Buf[sizeof(T) - 1 - I]);
    }
    std::memcpy(P, Buf.data(), sizeof(T));
}

// Reads a short string that occupies ASpan bytes (length byte included).
inline std::string LoadShortString(const uint8_t* P, size_t ASpan) {
    if (ASpan == 0) return {};
    size_t Len = P[0];
    if (Len > ASpan - 1) Len = ASpan - 1;
    return std::string(reinterpret_cast<const char*>(P + 1), Len);
}

// A text cut to a fixed capacity (the short strings of the result rows). A UTF-8 character that
// would not fit whole is left out whole, so the cut never leaves the start of a character
// without its end; bytes that are no UTF-8 are cut where the capacity ends.
inline std::string CutToCapacity(const std::string& AText, size_t ACapacity) {
    if (AText.size() <= ACapacity) return AText;
    auto Byte = [&](size_t I) { return static_cast<uint8_t>(AText[I]); };
    // The first byte of the character the cut falls in: at most three continuation bytes back.
    size_t Start = ACapacity;
    while (Start > 0 && ACapacity - Start < 3 && (Byte(Start) & 0xC0) == 0x80) --Start;
    const uint8_t Lead = Byte(Start);
    const size_t Length = Lead >= 0xF0 && Lead <= 0xF4   ? 4
                          : Lead >= 0xE0 && Lead <= 0xEF ? 3
                          : Lead >= 0xC2 && Lead <= 0xDF ? 2
                                                         : 1;
    const bool Split = Start < ACapacity && Start + Length > ACapacity;
    return AText.substr(0, Split ? Start : ACapacity);
}

// Writes a short string into a field of ASpan bytes: the text is cut to what the
// span holds (never inside a UTF-8 character, as CutToCapacity cuts) and the unused
// bytes after it are zeroed.
inline void StoreShortString(uint8_t* P, size_t ASpan, const std::string& AText) {
    if (ASpan == 0) return;
    const size_t Len = CutToCapacity(AText, ASpan - 1 < 255 ? ASpan - 1 : 255).size();
    P[0] = static_cast<uint8_t>(Len);
    std::memcpy(P + 1, AText.data(), Len);
    std::memset(P + 1 + Len, 0, ASpan - 1 - Len);
}

// ---- record base ------------------------------------------------------------

template <size_t N>
class TFixedRecord {
public:
    static constexpr Integer Size = static_cast<Integer>(N);

    TFixedRecord() { FBytes.fill(0); }

    const uint8_t* Data() const { return FBytes.data(); }
    uint8_t* Data() { return FBytes.data(); }
    const std::array<uint8_t, N>& Bytes() const { return FBytes; }
    TBytes ToBytes() const { return TBytes(FBytes.begin(), FBytes.end()); }
    // Copies N bytes from AData (the caller guarantees they exist).
    void Assign(const uint8_t* AData) { std::memcpy(FBytes.data(), AData, N); }

    bool operator==(const TFixedRecord& AOther) const { return FBytes == AOther.FBytes; }

protected:
    template <typename T>
    T Get(size_t AOffset) const {
        static_assert(sizeof(T) <= N);
        return LoadLE<T>(FBytes.data() + AOffset);
    }
    template <typename T>
    void Set(size_t AOffset, T AValue) {
        StoreLE<T>(FBytes.data() + AOffset, AValue);
    }
    std::string GetShort(size_t AOffset, size_t ASpan) const {
        return LoadShortString(FBytes.data() + AOffset, ASpan);
    }
    void SetShort(size_t AOffset, size_t ASpan, const std::string& AText) {
        StoreShortString(FBytes.data() + AOffset, ASpan, AText);
    }
    template <typename TPart>
    TPart GetPart(size_t AOffset) const {
        TPart Part;
        Part.Assign(FBytes.data() + AOffset);
        return Part;
    }
    template <typename TPart>
    void SetPart(size_t AOffset, const TPart& APart) {
        std::memcpy(FBytes.data() + AOffset, APart.Data(), TPart::Size);
    }

    std::array<uint8_t, N> FBytes;
};

// Records from a batch of raw bytes (whole records only; a trailing partial
// record is ignored) and back.
template <typename TRecord>
std::vector<TRecord> RecordsFromBytes(const TBytes& ABytes) {
    std::vector<TRecord> Result(ABytes.size() / TRecord::Size);
    for (size_t I = 0; I < Result.size(); ++I) Result[I].Assign(ABytes.data() + I * TRecord::Size);
    return Result;
}

template <typename TRecord>
TBytes RecordsToBytes(const std::vector<TRecord>& ARecords) {
    TBytes Result(ARecords.size() * TRecord::Size);
    for (size_t I = 0; I < ARecords.size(); ++I)
        std::memcpy(Result.data() + I * TRecord::Size, ARecords[I].Data(), TRecord::Size);
    return Result;
}

// ---- parts ------------------------------------------------------------------

// The hash of a coin-chain or token-chain block.
using THash = std::array<uint8_t, 32>;
using TCHash = THash;

// 64 lower-case hex digits, two per byte in byte order.
inline std::string HashToHex(const THash& AHash) {
    static const char Digits[] = "0123456789abcdef";
    std::string Result(64, '0');
    for (size_t I = 0; I < 32; ++I) {
        Result[2 * I] = Digits[AHash[I] >> 4];
        Result[2 * I + 1] = Digits[AHash[I] & 0x0F];
    }
    return Result;
}

// One party of a transfer (24 bytes).
class TTknFromTo : public TFixedRecord<24> {
public:
    Integer TokenID() const { return Get<int32_t>(0); }
    void SetTokenID(Integer V) { Set<int32_t>(0, V); }
    Int64 Amount() const { return Get<int64_t>(8); }
    void SetAmount(Int64 V) { Set<int64_t>(8, V); }
    Integer FromBlock() const { return Get<int32_t>(16); }
    void SetFromBlock(Integer V) { Set<int32_t>(16, V); }
};
// The token-block party has the same layout.
using TCTknFromTo = TTknFromTo;

// Transaction body of a coin block (80 bytes).
class TTknSmart : public TFixedRecord<80> {
public:
    Int64 ID() const { return Get<int64_t>(0); }
    void SetID(Int64 V) { Set<int64_t>(0, V); }
    uint8_t Status() const { return Get<uint8_t>(8); }
    void SetStatus(uint8_t V) { Set<uint8_t>(8, V); }
    Int64 Delta() const { return Get<int64_t>(16); }
    void SetDelta(Int64 V) { Set<int64_t>(16, V); }
    // Party 0 is the sender, party 1 the receiver.
    TTknFromTo tkn(int AIndex) const { return GetPart<TTknFromTo>(24 + 24 * (AIndex & 1)); }
    void Settkn(int AIndex, const TTknFromTo& V) { SetPart(24 + 24 * (AIndex & 1), V); }
    TDateTime TimeEvent() const { return Get<double>(72); }
    void SetTimeEvent(TDateTime V) { Set<double>(72, V); }
};

// Transaction body of a token block (96 bytes).
class TCSmart : public TFixedRecord<96> {
public:
    Int64 ID() const { return Get<int64_t>(0); }
    void SetID(Int64 V) { Set<int64_t>(0, V); }
    uint8_t Status() const { return Get<uint8_t>(8); }
    void SetStatus(uint8_t V) { Set<uint8_t>(8, V); }
    Int64 Delta() const { return Get<int64_t>(16); }
    void SetDelta(Int64 V) { Set<int64_t>(16, V); }
    TCTknFromTo tkn(int AIndex) const { return GetPart<TCTknFromTo>(24 + 24 * (AIndex & 1)); }
    void Settkn(int AIndex, const TCTknFromTo& V) { SetPart(24 + 24 * (AIndex & 1), V); }
    Int64 fee1() const { return Get<int64_t>(72); }
    void Setfee1(Int64 V) { Set<int64_t>(72, V); }
    Int64 fee2() const { return Get<int64_t>(80); }
    void Setfee2(Int64 V) { Set<int64_t>(80, V); }
    TDateTime TimeEvent() const { return Get<double>(88); }
    void SetTimeEvent(TDateTime V) { Set<double>(88, V); }
};

// Signature part of a token block (128 bytes).
class TCSign : public TFixedRecord<128> {
public:
    static constexpr size_t SignLineSpan = 124;
    std::string SignLine() const { return GetShort(0, SignLineSpan); }
    void SetSignLine(const std::string& V) { SetShort(0, SignLineSpan, V); }
    Integer CCount() const { return Get<int32_t>(124); }
    void SetCCount(Integer V) { Set<int32_t>(124, V); }
};

// ---- chain records ----------------------------------------------------------

// One block of the coin chain: a record of dbc/token.chn (120 bytes).
class Tbc2 : public TFixedRecord<120> {
public:
    // TokenID of party AParty (0 or 1) of the block's Smart, read from the raw
    // bytes of a block.
    static Integer PartyTokenID(const uint8_t* ABlock, int AParty) {
        return LoadLE<int32_t>(ABlock + 40 + 24 + 24 * static_cast<size_t>(AParty));
    }
    THash Hash() const {
        THash H;
        std::memcpy(H.data(), FBytes.data(), 32);
        return H;
    }
    void SetHash(const THash& V) { std::memcpy(FBytes.data(), V.data(), 32); }
    uint8_t Status() const { return Get<uint8_t>(32); }
    void SetStatus(uint8_t V) { Set<uint8_t>(32, V); }
    TTknSmart Smart() const { return GetPart<TTknSmart>(40); }
    void SetSmart(const TTknSmart& V) { SetPart(40, V); }
};

// One block of a token chain: a record of smartc/<id>.chn (264 bytes).
class TCbc4 : public TFixedRecord<264> {
public:
    // TokenID of party AParty (0 or 1) of the block's Smart, read from the raw
    // bytes of a block.
    static Integer PartyTokenID(const uint8_t* ABlock, int AParty) {
        return LoadLE<int32_t>(ABlock + 40 + 24 + 24 * static_cast<size_t>(AParty));
    }
    TCHash Hash() const {
        TCHash H;
        std::memcpy(H.data(), FBytes.data(), 32);
        return H;
    }
    void SetHash(const TCHash& V) { std::memcpy(FBytes.data(), V.data(), 32); }
    uint8_t Status() const { return Get<uint8_t>(32); }
    void SetStatus(uint8_t V) { Set<uint8_t>(32, V); }
    TCSmart Smart() const { return GetPart<TCSmart>(40); }
    void SetSmart(const TCSmart& V) { SetPart(40, V); }
    TCSign CSign() const { return GetPart<TCSign>(136); }
    void SetCSign(const TCSign& V) { SetPart(136, V); }
};

// One coin account: a record of dbc/token64.db (104 bytes).
class TTokenBase : public TFixedRecord<104> {
public:
    static constexpr size_t LastBlockOffset = 20;
    static constexpr size_t TokenOffset = 33;
    static constexpr size_t TokenSpan = 104 - 33;
    uint8_t Status() const { return Get<uint8_t>(0); }
    void SetStatus(uint8_t V) { Set<uint8_t>(0, V); }
    Integer OwnerID() const { return Get<int32_t>(4); }
    void SetOwnerID(Integer V) { Set<int32_t>(4, V); }
    Integer TCount() const { return Get<int32_t>(8); }
    void SetTCount(Integer V) { Set<int32_t>(8, V); }
    // 1 for an account of the native coin.
    Integer TokenDatID() const { return Get<int32_t>(12); }
    void SetTokenDatID(Integer V) { Set<int32_t>(12, V); }
    Integer StartBlock() const { return Get<int32_t>(16); }
    void SetStartBlock(Integer V) { Set<int32_t>(16, V); }
    Integer LastBlock() const { return Get<int32_t>(LastBlockOffset); }
    void SetLastBlock(Integer V) { Set<int32_t>(LastBlockOffset, V); }
    Int64 HoldAmount() const { return Get<int64_t>(24); }
    void SetHoldAmount(Int64 V) { Set<int64_t>(24, V); }
    uint8_t Direct() const { return Get<uint8_t>(32); }
    void SetDirect(uint8_t V) { Set<uint8_t>(32, V); }
    // The account's address.
    std::string Token() const { return GetShort(TokenOffset, TokenSpan); }
    void SetToken(const std::string& V) { SetShort(TokenOffset, TokenSpan, V); }
};

// One token account: a record of smartc/<id>.tkn (96 bytes).
class TCTokensBase : public TFixedRecord<96> {
public:
    static constexpr size_t LastBlockOffset = 12;
    static constexpr size_t TokenOffset = 24;
    static constexpr size_t TokenSpan = 96 - 24;
    uint8_t Status() const { return Get<uint8_t>(0); }
    void SetStatus(uint8_t V) { Set<uint8_t>(0, V); }
    Integer OwnerID() const { return Get<int32_t>(4); }
    void SetOwnerID(Integer V) { Set<int32_t>(4, V); }
    Integer StartBlock() const { return Get<int32_t>(8); }
    void SetStartBlock(Integer V) { Set<int32_t>(8, V); }
    Integer LastBlock() const { return Get<int32_t>(LastBlockOffset); }
    void SetLastBlock(Integer V) { Set<int32_t>(LastBlockOffset, V); }
    uint64_t HoldAmount() const { return Get<uint64_t>(16); }
    void SetHoldAmount(uint64_t V) { Set<uint64_t>(16, V); }
    std::string Token() const { return GetShort(TokenOffset, TokenSpan); }
    void SetToken(const std::string& V) { SetShort(TokenOffset, TokenSpan, V); }
};

// One token registration: a record of dbc/icodat.db (360 bytes). The record at
// index i describes the token whose ID is i; index 1 is the native coin.
class TTokenICODat : public TFixedRecord<360> {
public:
    static constexpr size_t FullNameSpan = 256;
    static constexpr size_t ShortNameSpan = 33;
    static constexpr size_t AbreviatureOffset = 298;
    static constexpr size_t AbreviatureSpan = 312 - 298;
    Integer OwnerID() const { return Get<int32_t>(0); }
    void SetOwnerID(Integer V) { Set<int32_t>(0, V); }
    Integer ICOID() const { return Get<int32_t>(4); }
    void SetICOID(Integer V) { Set<int32_t>(4, V); }
    uint8_t Status() const { return Get<uint8_t>(8); }
    void SetStatus(uint8_t V) { Set<uint8_t>(8, V); }
    std::string FullName() const { return GetShort(9, FullNameSpan); }
    void SetFullName(const std::string& V) { SetShort(9, FullNameSpan, V); }
    std::string ShortName() const { return GetShort(265, ShortNameSpan); }
    void SetShortName(const std::string& V) { SetShort(265, ShortNameSpan, V); }
    // The ticker.
    std::string Abreviature() const { return GetShort(AbreviatureOffset, AbreviatureSpan); }
    void SetAbreviature(const std::string& V) { SetShort(AbreviatureOffset, AbreviatureSpan, V); }
    Int64 TockenCount() const { return Get<int64_t>(312); }
    void SetTockenCount(Int64 V) { Set<int64_t>(312, V); }
    // The token's number of decimals.
    uint8_t FloatSize() const { return Get<uint8_t>(320); }
    // Amounts are written with 1 to 18 decimals: other decimals cannot be shown,
    // so such a registration is never stored, and a stored one answers no amount.
    bool HasUsableFloatSize() const { return FloatSize() >= 1 && FloatSize() <= 18; }
    void SetFloatSize(uint8_t V) { Set<uint8_t>(320, V); }
    float BountyPcent() const { return Get<float>(324); }
    void SetBountyPcent(float V) { Set<float>(324, V); }
    TDateTime RegDate() const { return Get<double>(328); }
    void SetRegDate(TDateTime V) { Set<double>(328, V); }
    TDateTime StartDate() const { return Get<double>(336); }
    void SetStartDate(TDateTime V) { Set<double>(336, V); }
    TDateTime EndDate() const { return Get<double>(344); }
    void SetEndDate(TDateTime V) { Set<double>(344, V); }
    float Fiat() const { return Get<float>(352); }
    void SetFiat(float V) { Set<float>(352, V); }
    uint8_t Valut() const { return Get<uint8_t>(356); }
    void SetValut(uint8_t V) { Set<uint8_t>(356, V); }
};

// One entry of the token registry: a record of smartc/smartkey.db (316 bytes).
class TCSmartKey : public TFixedRecord<316> {
public:
    static constexpr size_t AbreviatureSpan = 9;
    static constexpr size_t key1Span = 151;
    static constexpr size_t key2Span = 312 - 161;
    uint8_t status() const { return Get<uint8_t>(0); }
    void Setstatus(uint8_t V) { Set<uint8_t>(0, V); }
    // The ticker.
    std::string Abreviature() const { return GetShort(1, AbreviatureSpan); }
    void SetAbreviature(const std::string& V) { SetShort(1, AbreviatureSpan, V); }
    // The token's (smart contract's) address.
    std::string key1() const { return GetShort(10, key1Span); }
    void Setkey1(const std::string& V) { SetShort(10, key1Span, V); }
    std::string key2() const { return GetShort(161, key2Span); }
    void Setkey2(const std::string& V) { SetShort(161, key2Span, V); }
    // The token ID: names the token's two files.
    Integer SmartID() const { return Get<int32_t>(312); }
    void SetSmartID(Integer V) { Set<int32_t>(312, V); }
};

// ---- token IDs --------------------------------------------------------------
// Registration 0 is a placeholder and registration 1 the coin's own: a token is a registration
// after them. A registry record naming an ID up to the coin's is no token, whatever its ticker,
// and is never listed, searched or answered as one.
inline constexpr Integer CoinRegistrationID = 1;
inline constexpr bool IsTokenID(Integer AID) { return AID > CoinRegistrationID; }

// ---- result rows ------------------------------------------------------------
// Built by the chain store and passed by value to the core, the HTTP API and the
// window; never stored or sent. Texts longer than the capacities below are cut
// by the store.

// One row of the explorer lists and searches.
struct TExplorerTransactionInfo {
    static constexpr size_t HashCapacity = 64;
    // Room for every address a coin account can hold (its text's span): a row keeps the stored
    // address whole, so what is shown and copied is what is stored.
    static constexpr size_t AddressCapacity = TTokenBase::TokenSpan - 1;
    static constexpr size_t TickerCapacity = 8;

    TDateTime DateTime = 0;  // the block's TimeEvent
    Integer BlockNum = 0;    // the block's index in its chain
    std::string Hash;        // lower-case hex
    std::string TransFrom;   // sender's address
    std::string TransTo;     // receiver's address
    double Amount = 0;       // Delta scaled by 10^-FloatSize
    Int64 Units = 0;         // Delta itself: the amount in smallest units, every digit kept
    uint8_t FloatSize = 0;   // decimals of the coin or token
    std::string Ticker;
    // The token the row belongs to (its registration is the record of icodat.db at this index),
    // or CoinTokenID for a row of the coin chain. Tickers can be shared and are cut to
    // TickerCapacity: the ID names the one token.
    static constexpr Integer CoinTokenID = -1;
    Integer TokenID = CoinTokenID;

    bool operator==(const TExplorerTransactionInfo&) const = default;
};

// One row of a user's history.
struct THistoryTransactionInfo {
    static constexpr size_t HashCapacity = 64;
    // Room for every address a coin account can hold (its text's span): a row keeps the stored
    // address whole, so what is shown and copied is what is stored.
    static constexpr size_t AddressCapacity = TTokenBase::TokenSpan - 1;

    TDateTime DateTime = 0;  // the block's TimeEvent
    Int64 BlockNum = 0;      // the block's index in its chain
    std::string Hash;        // lower-case hex
    std::string Address;     // the other party's address
    double Value = 0;        // Delta scaled by 10^-FloatSize
    Int64 Units = 0;         // Delta itself: the amount in smallest units, every digit kept
    bool Incom = false;      // true when the user is the receiver

    bool operator==(const THistoryTransactionInfo&) const = default;
};
