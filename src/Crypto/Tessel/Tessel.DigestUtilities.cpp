/*
 * Resolves digest names and ASN.1 object identifiers to digest engines and back. Lookups go
 * through tables built once on first use: Aliases maps other spellings and dotted identifiers to a
 * canonical name, and OidsByName maps canonical names to identifier objects. GetDigest upper-cases
 * the name, applies an alias, turns '-' and '/' into '_' and looks the result up in KAlgorithmIds.
 * Only SHA-1, SHA-224, SHA-256 and NONE produce a digest; every other name raises. TNullDigest is
 * the NONE digest: it keeps its input and hands it back as the result.
 */
#include "Crypto/Tessel/Tessel.DigestUtilities.h"

#include <map>
#include <utility>
#include <vector>

#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"
#include "Crypto/Tessel/Tessel.SHA.h"

using namespace TesselMessages;

namespace {

// GetDigest converts each name's position to TDigestAlgorithm, so the order here has to follow
// that enum; the names use '_' where canonical names use '-' or '/'.
const char* const KAlgorithmIds[] = {
    "BLAKE2B_160",       "BLAKE2B_256", "BLAKE2B_384", "BLAKE2B_512", "BLAKE2S_128",
    "BLAKE2S_160",       "BLAKE2S_224", "BLAKE2S_256", "GOST3411",    "GOST3411_2012_256",
    "GOST3411_2012_512", "KECCAK_224",  "KECCAK_256",  "KECCAK_288",  "KECCAK_384",
    "KECCAK_512",        "MD2",         "MD4",         "MD5",         "NONE",
    "RIPEMD128",         "RIPEMD160",   "RIPEMD256",   "RIPEMD320",   "SHA_1",
    "SHA_224",           "SHA_256",     "SHA_384",     "SHA_512",     "SHA_512_224",
    "SHA_512_256",       "SHA3_224",    "SHA3_256",    "SHA3_384",    "SHA3_512",
    "SHAKE128",          "SHAKE256",    "TIGER",       "WHIRLPOOL"};

// Arcs of the hash identifiers (no global objects: the tables are built on first use).
constexpr const char* KNistHash = "2.16.840.1.101.3.4.2";
constexpr const char* KBlake2b = "1.3.6.1.4.1.1722.12.2.1";
constexpr const char* KBlake2s = "1.3.6.1.4.1.1722.12.2.2";

struct TTables {
    // Keys are upper-case spellings or dotted identifiers; values are canonical names such as
    // SHA-256.
    std::map<std::string, std::string> Aliases;  // key -> canonical name
    std::map<std::string, std::shared_ptr<IDerObjectIdentifier>> OidsByName;
};

std::shared_ptr<IDerObjectIdentifier> Oid(const std::string& AText) {
    return std::make_shared<TDerObjectIdentifier>(AText);
}

// Built once, on first use, before any lookup.
const TTables& Tables() {
    // A function-local static, so the tables are built once, on the first call; the language runs
    // the initializer once even when first calls happen at the same time.
    static const TTables tables = [] {
        TTables t;
        // Text aliases.
        const std::pair<const char*, const char*> textAliases[] = {{"NONE", "NONE"},
                                                                   {"SHA1", "SHA-1"},
                                                                   {"SHA224", "SHA-224"},
                                                                   {"SHA256", "SHA-256"},
                                                                   {"SHA384", "SHA-384"},
                                                                   {"SHA512", "SHA-512"},
                                                                   {"SHA512/224", "SHA-512/224"},
                                                                   {"SHA512/256", "SHA-512/256"},
                                                                   {"RIPEMD-128", "RIPEMD128"},
                                                                   {"RIPEMD-160", "RIPEMD160"},
                                                                   {"RIPEMD-256", "RIPEMD256"},
                                                                   {"RIPEMD-320", "RIPEMD320"},
                                                                   {"KECCAK224", "KECCAK-224"},
                                                                   {"KECCAK256", "KECCAK-256"},
                                                                   {"KECCAK288", "KECCAK-288"},
                                                                   {"KECCAK384", "KECCAK-384"},
                                                                   {"KECCAK512", "KECCAK-512"}};
        // emplace keeps the first value stored for a key; no key in these lists is repeated.
        for (const auto& [key, name] : textAliases) t.Aliases.emplace(key, name);
        // Object identifiers: (dotted text, canonical name, whether the name's
        // identifier is this one).
        struct TOidEntry {
            std::string Oid;
            const char* Name;
            // False for the two HMAC entries: their identifiers resolve to a name, but that name
            // gets no identifier back.
            bool ByName;
        };
        const TOidEntry oids[] = {
            {"1.2.840.113549.2.2", "MD2", true},
            {"1.2.840.113549.2.4", "MD4", true},
            {"1.2.840.113549.2.5", "MD5", true},
            {"1.3.14.3.2.26", "SHA-1", true},
            {std::string(KNistHash) + ".4", "SHA-224", true},
            {std::string(KNistHash) + ".1", "SHA-256", true},
            {std::string(KNistHash) + ".2", "SHA-384", true},
            {std::string(KNistHash) + ".3", "SHA-512", true},
            {std::string(KNistHash) + ".5", "SHA-512/224", true},
            {std::string(KNistHash) + ".6", "SHA-512/256", true},
            {"1.3.36.3.2.2", "RIPEMD128", true},
            {"1.3.36.3.2.1", "RIPEMD160", true},
            {"1.3.36.3.2.3", "RIPEMD256", true},
            {"1.2.643.2.2.9", "GOST3411", true},
            {std::string(KNistHash) + ".7", "SHA3-224", true},
            {std::string(KNistHash) + ".8", "SHA3-256", true},
            {std::string(KNistHash) + ".9", "SHA3-384", true},
            {std::string(KNistHash) + ".10", "SHA3-512", true},
            {std::string(KNistHash) + ".11", "SHAKE128", true},
            {std::string(KNistHash) + ".12", "SHAKE256", true},
            {std::string(KBlake2b) + ".5", "BLAKE2B-160", true},
            {std::string(KBlake2b) + ".8", "BLAKE2B-256", true},
            {std::string(KBlake2b) + ".12", "BLAKE2B-384", true},
            {std::string(KBlake2b) + ".16", "BLAKE2B-512", true},
            {std::string(KBlake2s) + ".4", "BLAKE2S-128", true},
            {std::string(KBlake2s) + ".5", "BLAKE2S-160", true},
            {std::string(KBlake2s) + ".7", "BLAKE2S-224", true},
            {std::string(KBlake2s) + ".8", "BLAKE2S-256", true},
            {"1.2.643.7.1.1.4.1", "HMAC-GOST3411-2012-256", false},
            {"1.2.643.7.1.1.4.2", "HMAC-GOST3411-2012-512", false},
        };
        for (const auto& entry : oids) {
            t.Aliases.emplace(entry.Oid, entry.Name);
            // GetAlgorithmName therefore works for every identifier listed here, while
            // GetObjectIdentifier finds only the names marked ByName.
            if (entry.ByName) t.OidsByName.emplace(entry.Name, Oid(entry.Oid));
        }
        // The digest identifiers of GOST R 34.11-2012.
        t.OidsByName.emplace("GOST3411-2012-256", Oid("1.2.643.7.1.1.2.2"));
        // These two names have identifiers but no alias entries, so GetAlgorithmName does not map
        // these identifiers back to names.
        t.OidsByName.emplace("GOST3411-2012-512", Oid("1.2.643.7.1.1.2.3"));
        return t;
    }();
    return tables;
}

std::string AsciiUpper(std::string AText) {
    for (char& c : AText) {
        // Only ASCII letters change, whatever the locale.
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return AText;
}

}  // namespace

std::shared_ptr<IDigest> TDigestUtilities::GetDigest(const std::string& AAlgorithm) {
    const TTables& tables = Tables();
    // Example: "sha256" becomes SHA256, the alias gives SHA-256, the id becomes SHA_256 at
    // position 26, and a SHA-256 engine is returned. The identifier text 2.16.840.1.101.3.4.2.1
    // takes the same path through its alias.
    std::string name = AsciiUpper(AAlgorithm);
    const auto alias = tables.Aliases.find(name);
    if (alias != tables.Aliases.end()) name = alias->second;
    std::string id = name;
    for (char& c : id) {
        if (c == '-' || c == '/') c = '_';
    }
    // Stays -1 when no entry matches. A name can also match and still raise: e.g. "SHA3-256"
    // matches position 32 but reaches the default case.
    int index = -1;
    for (size_t i = 0; i < std::size(KAlgorithmIds); ++i) {
        if (id == KAlgorithmIds[i]) index = int(i);
    }
    switch (static_cast<TDigestAlgorithm>(index)) {
        case TDigestAlgorithm::SHA_1:
            return std::make_shared<TDigest>(std::make_shared<TSHA1>());
        case TDigestAlgorithm::SHA_224:
            return std::make_shared<TDigest>(std::make_shared<TSHA2_224>());
        case TDigestAlgorithm::SHA_256:
            return std::make_shared<TDigest>(std::make_shared<TSHA2_256>());
        case TDigestAlgorithm::NONE:
            return std::make_shared<TNullDigest>();
        default:
            // Unknown names, and engines this program does not carry.
            throw ESecurityUtilityTesselException(TesselFormat(SDigestNotRecognised, name.c_str()));
    }
}

std::shared_ptr<IDigest> TDigestUtilities::GetDigest(
    const std::shared_ptr<IDerObjectIdentifier>& AId) {
    if (!AId) throw EArgumentNilTesselException(SMechanismNil);
    return GetDigest(AId->Id());
}

std::string TDigestUtilities::GetAlgorithmName(const std::shared_ptr<IDerObjectIdentifier>& AId) {
    // A null identifier, or one with no alias entry, gives an empty string; the text is matched as
    // stored, with no case folding.
    if (!AId) return "";
    const auto found = Tables().Aliases.find(AId->Id());
    return found == Tables().Aliases.end() ? "" : found->second;
}

std::shared_ptr<IDerObjectIdentifier> TDigestUtilities::GetObjectIdentifier(
    const std::string& AMechanism) {
    // Example: "sha3-256" becomes SHA3-256, has no alias and is found directly;
    // "HMAC-GOST3411-2012-256" finds no identifier and returns nullptr.
    if (AMechanism.empty()) throw EArgumentNilTesselException(SMechanismNil);
    const TTables& tables = Tables();
    std::string name = AsciiUpper(AMechanism);
    const auto alias = tables.Aliases.find(name);
    if (alias != tables.Aliases.end()) name = alias->second;
    const auto found = tables.OidsByName.find(name);
    return found == tables.OidsByName.end() ? nullptr : found->second;
}

TBytes TDigestUtilities::DoFinal(IDigest& ADigest) {
    // Sizes the result by GetDigestSize before finishing; for TNullDigest that is the number of
    // bytes fed so far.
    TBytes result(size_t(ADigest.GetDigestSize()));
    ADigest.DoFinal(result, 0);
    return result;
}

TBytes TDigestUtilities::DoFinal(IDigest& ADigest, const TBytes& AInput) {
    ADigest.BlockUpdate(AInput, 0, int32_t(AInput.size()));
    return DoFinal(ADigest);
}

TBytes TDigestUtilities::CalculateDigest(const std::string& AAlgorithm, const TBytes& AInput) {
    auto digest = GetDigest(AAlgorithm);
    return DoFinal(*digest, AInput);
}

// ---- TNullDigest ------------------------------------------------------------------------------

std::string TNullDigest::AlgorithmName() const { return "NULL"; }
std::shared_ptr<IHash> TNullDigest::GetUnderlyingIHash() const { return nullptr; }
// The digest is the input itself, so its size grows with every update and goes back to 0 after
// DoFinal or Reset.
int32_t TNullDigest::GetDigestSize() const { return int32_t(FData.size()); }
int32_t TNullDigest::GetByteLength() const { return 0; }
void TNullDigest::Update(uint8_t AInput) { FData.push_back(AInput); }

void TNullDigest::BlockUpdate(const TBytes& AInput, int32_t AInOff, int32_t ALength) {
    // Negatives are ruled out before the size_t sum is taken; e.g. a 10-byte input with AInOff 8
    // and ALength 4 raises.
    if (AInOff < 0 || ALength < 0 || size_t(AInOff) + size_t(ALength) > AInput.size()) {
        throw EIndexOutOfRangeTesselException(SHashRangeOutOfArray);
    }
    BlockUpdate(AInput.data() + AInOff, size_t(ALength));
}

void TNullDigest::BlockUpdate(const uint8_t* AInput, size_t ALength) {
    FData.insert(FData.end(), AInput, AInput + ALength);
}

int32_t TNullDigest::DoFinal(TBytes& AOutput, int32_t AOutOff) {
    if (AOutOff < 0 || size_t(AOutOff) > AOutput.size() ||
        AOutput.size() - size_t(AOutOff) < FData.size()) {
        throw EDataLengthTesselException(SOutputBufferTooShort);
    }
    // The size is read before DoFinal clears FData.
    const int32_t size = int32_t(FData.size());
    DoFinal(AOutput.data() + AOutOff);
    return size;
}

void TNullDigest::DoFinal(uint8_t* AOutput) {
    std::copy(FData.begin(), FData.end(), AOutput);
    // Clearing after the copy starts the next message empty, as a hash digest does after
    // finishing.
    Reset();
}

void TNullDigest::Reset() { FData.clear(); }

std::shared_ptr<IDigest> TNullDigest::Clone() const {
    auto copy = std::make_shared<TNullDigest>();
    // The clone starts with the bytes collected so far.
    copy->FData = FData;
    return copy;
}
