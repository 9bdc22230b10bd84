/*
 * Builds two lookup tables once, on first use. The first maps every upper-case alias and dotted
 * identifier to a canonical mechanism name; the second maps a canonical name to its preferred
 * identifier. Each lookup upper-cases the input and maps it through the first table, keeping the
 * upper-cased text when no key matches. GetSigner then takes the digest name from before the last
 * "with" and wraps an ECDSA core in a digest signer, adding a plain encoding for the CVC and PLAIN
 * families. The identifier overloads resolve the identifier's dotted text through the same keys.
 */
#include "Crypto/Tessel/Tessel.SignerUtilities.h"

#include "Crypto/Tessel/Tessel.DigestUtilities.h"
#include "Crypto/Tessel/Tessel.ECDsaSigner.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"

using namespace TesselMessages;

namespace {

// Algorithms may hold many keys for one canonical name, while Oids holds at most one identifier
// per canonical name.
struct TTables {
    std::map<std::string, std::string> Algorithms;
    std::map<std::string, std::shared_ptr<IDerObjectIdentifier>> Oids;

    // Keys must be written upper-case, because every lookup upper-cases its input first; a
    // repeated key keeps the last canonical name given.
    void Keys(const std::string& ACanonical, std::initializer_list<std::string> AKeys) {
        for (const auto& key : AKeys) Algorithms[key] = ACanonical;
    }
    // With AStored false only the reverse entry is added. For example, 1.2.840.10040.4.3 and
    // 1.3.14.3.2.27 both resolve to SHA-1withDSA, but only the first is returned for that name.
    void Oid(const std::string& ACanonical, const std::string& AOid, bool AStored) {
        Algorithms[AOid] = ACanonical;
        if (AStored) Oids[ACanonical] = std::make_shared<TDerObjectIdentifier>(AOid);
    }
};

// The six text keys of one digest in a family: for n = "224" and suffix
// "ECDSA": SHA224/ECDSA, SHA-224/ECDSA, ECDSAWITHSHA224, ECDSAWITHSHA-224,
// SHA224WITHECDSA, SHA-224WITHECDSA.
void SixKeys(TTables& ATables, const std::string& ANumber, const std::string& ASuffix,
             const std::string& AUpperSuffix, const std::string& ASlashSuffix) {
    // The canonical name is the dashed form with a lower-case "with", e.g. "SHA-224withECDSA",
    // which is the case GetSigner's case-sensitive ECDSA test expects.
    const std::string plain = "SHA" + ANumber;
    const std::string dashed = "SHA-" + ANumber;
    ATables.Keys(dashed + "with" + ASuffix,
                 {plain + "/" + ASlashSuffix, dashed + "/" + ASlashSuffix,
                  AUpperSuffix + "WITH" + plain, AUpperSuffix + "WITH" + dashed,
                  plain + "WITH" + AUpperSuffix, dashed + "WITH" + AUpperSuffix});
}

const TTables& Tables() {
    // A function-local static is initialised exactly once even when several threads make the first
    // call together, and it is only read afterwards.
    static const TTables tables = [] {
        TTables t;
        const std::string sizes[] = {"224", "256", "384", "512"};
        // The leading "1" shifts SHA-224 to index 1, so the identifier's last arc i + 1 runs from
        // 1 for SHA-1 to 5 for SHA-512.
        const std::string withSha1[] = {"1", "224", "256", "384", "512"};

        // DSA.
        t.Keys("NONEwithDSA", {"NONEWITHDSA", "DSAWITHNONE", "RAWDSA"});
        t.Keys("SHA-1withDSA", {"DSA", "DSAWITHSHA1", "DSAWITHSHA-1", "SHA/DSA", "SHA1/DSA",
                                "SHA-1/DSA", "SHA1WITHDSA", "SHA-1WITHDSA"});
        t.Oid("SHA-1withDSA", "1.2.840.10040.4.3", true);
        t.Oid("SHA-1withDSA", "1.3.14.3.2.27", false);
        for (int i = 0; i < 4; ++i) {
            const std::string& n = sizes[i];
            t.Keys("SHA-" + n + "withDSA",
                   {"DSAWITHSHA" + n, "DSAWITHSHA-" + n, "SHA" + n + "/DSA", "SHA-" + n + "/DSA",
                    "SHA" + n + "WITHDSA", "SHA-" + n + "WITHDSA"});
            // These identifiers are not stored: for n = "256", i = 1, "2.16.840.1.101.3.4.3.2"
            // resolves to SHA-256withDSA, but GetObjectIdentifier returns nullptr for that name.
            t.Oid("SHA-" + n + "withDSA", "2.16.840.1.101.3.4.3." + std::to_string(i + 1), false);
        }

        // ECDSA.
        t.Keys("NONEwithECDSA", {"NONEWITHECDSA", "ECDSAWITHNONE"});
        t.Keys("SHA-1withECDSA", {"ECDSA", "SHA1/ECDSA", "SHA-1/ECDSA", "ECDSAWITHSHA1",
                                  "ECDSAWITHSHA-1", "SHA1WITHECDSA", "SHA-1WITHECDSA"});
        t.Oid("SHA-1withECDSA", "1.2.840.10045.4.1", true);
        t.Oid("SHA-1withECDSA", "1.3.36.3.3.2.1", false);
        for (int i = 0; i < 4; ++i) {
            SixKeys(t, sizes[i], "ECDSA", "ECDSA", "ECDSA");
            t.Oid("SHA-" + sizes[i] + "withECDSA", "1.2.840.10045.4.3." + std::to_string(i + 1),
                  true);
        }
        t.Keys("RIPEMD160withECDSA",
               {"RIPEMD160/ECDSA", "ECDSAWITHRIPEMD160", "RIPEMD160WITHECDSA"});
        t.Oid("RIPEMD160withECDSA", "1.3.36.3.3.2.2", true);

        // CVC-ECDSA and PLAIN-ECDSA.
        t.Keys("NONEwithCVC-ECDSA", {"NONEWITHCVC-ECDSA", "CVC-ECDSAWITHNONE"});
        t.Keys("NONEwithPLAIN-ECDSA", {"NONEWITHPLAIN-ECDSA", "PLAIN-ECDSAWITHNONE"});
        for (int i = 0; i < 5; ++i) {
            const std::string& n = withSha1[i];
            SixKeys(t, n, "CVC-ECDSA", "CVC-ECDSA", "CVC-ECDSA");
            t.Oid("SHA-" + n + "withCVC-ECDSA", "0.4.0.127.0.7.2.2.2.2." + std::to_string(i + 1),
                  true);
        }
        for (int i = 0; i < 5; ++i) {
            const std::string& n = withSha1[i];
            SixKeys(t, n, "PLAIN-ECDSA", "PLAIN-ECDSA", "PLAIN-ECDSA");
            t.Oid("SHA-" + n + "withPLAIN-ECDSA", "0.4.0.127.0.7.1.1.4.1." + std::to_string(i + 1),
                  true);
        }
        t.Keys("RIPEMD160withPLAIN-ECDSA",
               {"RIPEMD160/PLAIN-ECDSA", "PLAIN-ECDSAWITHRIPEMD160", "RIPEMD160WITHPLAIN-ECDSA"});
        t.Oid("RIPEMD160withPLAIN-ECDSA", "0.4.0.127.0.7.1.1.4.1.6", true);

        // ECNR.
        for (const std::string& n : withSha1) {
            t.Keys("SHA-" + n + "withECNR", {"SHA" + n + "WITHECNR", "SHA-" + n + "WITHECNR"});
        }

        // Edwards curves.
        t.Keys("Ed25519", {"ED25519"});
        t.Oid("Ed25519", "1.3.101.112", true);
        t.Keys("Ed25519ctx", {"ED25519CTX"});
        t.Keys("Ed25519ph", {"ED25519PH"});
        t.Keys("Ed25519Blake2B", {"ED25519BLAKE2B"});
        t.Keys("Ed25519Blake2Bctx", {"ED25519BLAKE2BCTX"});
        t.Keys("Ed25519Blake2Bph", {"ED25519BLAKE2BPH"});

        // EC-Schnorr (SIPA).
        for (const std::string& n : withSha1) {
            // Only the slash keys differ, e.g. "SHA256/ECSCHNORR/SIPA" maps to
            // "SHA-256withECSCHNORRSIPA".
            SixKeys(t, n, "ECSCHNORRSIPA", "ECSCHNORRSIPA", "ECSCHNORR/SIPA");
        }
        t.Keys("RIPEMD160withECSCHNORRSIPA",
               {"RIPEMD160/ECSCHNORR/SIPA", "ECSCHNORRSIPAWITHRIPEMD160",
                "RIPEMD160WITHECSCHNORRSIPA"});
        return t;
    }();
    return tables;
}

// Only ASCII a to z change, whatever the locale; other bytes are kept as they are.
std::string UpperAscii(std::string AText) {
    for (char& c : AText) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return AText;
}

bool EndsWith(const std::string& AText, const std::string& ASuffix, bool AIgnoreCase) {
    if (AText.size() < ASuffix.size()) return false;
    const std::string tail = AText.substr(AText.size() - ASuffix.size());
    // With AIgnoreCase false the tail must match byte for byte.
    return AIgnoreCase ? UpperAscii(tail) == UpperAscii(ASuffix) : tail == ASuffix;
}

// The canonical name of an upper-cased key, or the key itself.
std::string Canonical(const std::string& AUpper) {
    const auto& algorithms = Tables().Algorithms;
    const auto it = algorithms.find(AUpper);
    return it == algorithms.end() ? AUpper : it->second;
}

}  // namespace

const std::map<std::string, std::string>& TSignerUtilities::Algorithms() {
    return Tables().Algorithms;
}

const std::map<std::string, std::shared_ptr<IDerObjectIdentifier>>& TSignerUtilities::Oids() {
    return Tables().Oids;
}

std::shared_ptr<ISigner> TSignerUtilities::GetSigner(const std::string& AMechanism) {
    if (AMechanism.empty()) throw EArgumentNilTesselException(SAlgorithmNil);
    const std::string upper = UpperAscii(AMechanism);
    // A dotted identifier resolves the same way, e.g. "1.2.840.10045.4.3.2" gives
    // SHA-256withECDSA. An unknown "MD5WITHECDSA" stays upper-cased and fails the case-sensitive
    // test below.
    const std::string mechanism = Canonical(upper);

    // Edwards-curve signers are not built: their names fall through to the
    // failure below like any name no family takes.
    const size_t with = UpperAscii(mechanism).rfind("WITH");
    // For "SHA-256withECDSA" the last "WITH" is at 7, so the digest name is "SHA-256". The lambda
    // defers the registry call until a family matches.
    const auto digest = [&] { return TDigestUtilities::GetDigest(mechanism.substr(0, with)); };
    // The digest is looked up only once a built family has taken the name, so
    // the failure for other names is the registry's own.
    if (with != std::string::npos && !EndsWith(mechanism, "withDSA", true)) {
        // This test is case-sensitive, so only canonical names from the table pass. The CVC and
        // PLAIN tests ignore case, so an unknown "MD5WITHPLAIN-ECDSA" reaches the digest registry
        // with "MD5" and fails there.
        if (EndsWith(mechanism, "withECDSA", false)) {
            return std::make_shared<TDsaDigestSigner>(std::make_shared<TECDsaSigner>(), digest());
        }
        if (EndsWith(mechanism, "withCVC-ECDSA", true) ||
            EndsWith(mechanism, "withPLAIN-ECDSA", true)) {
            return std::make_shared<TDsaDigestSigner>(std::make_shared<TECDsaSigner>(), digest(),
                                                      std::make_shared<TPlainDsaEncoding>());
        }
    }
    throw ESecurityUtilityTesselException(TesselFormat(SSignerNotRecognised, upper.c_str()));
}

std::shared_ptr<ISigner> TSignerUtilities::GetSigner(
    const std::shared_ptr<IDerObjectIdentifier>& AOid) {
    // The dotted text goes through the same key table as any alias.
    return GetSigner(AOid->Id());
}

std::shared_ptr<IDerObjectIdentifier> TSignerUtilities::GetObjectIdentifier(
    const std::string& AMechanism) {
    if (AMechanism.empty()) throw EArgumentNilTesselException(SMechanismNil);
    const auto& oids = Tables().Oids;
    // An unknown name, or a name whose identifiers were all added unstored, gives nullptr.
    const auto it = oids.find(Canonical(UpperAscii(AMechanism)));
    return it == oids.end() ? nullptr : it->second;
}

std::string TSignerUtilities::GetEncodingName(const std::shared_ptr<IDerObjectIdentifier>& AOid) {
    const auto& algorithms = Tables().Algorithms;
    // The dotted text is looked up as given, without upper-casing, so any key in the table returns
    // its canonical name.
    const auto it = algorithms.find(AOid->Id());
    return it == algorithms.end() ? std::string() : it->second;
}

std::shared_ptr<ISigner> TSignerUtilities::InitSigner(
    const std::string& AMechanism, bool AForSigning, const IAsymmetricKeyParameter& AKey,
    const std::shared_ptr<ISecureRandom>& ARandom) {
    auto signer = GetSigner(AMechanism);
    // The key is used only after the name resolves; an unknown name raises before Init.
    signer->Init(AForSigning, TCipherParameters(AKey, ARandom));
    return signer;
}

std::shared_ptr<ISigner> TSignerUtilities::InitSigner(
    const std::shared_ptr<IDerObjectIdentifier>& AOid, bool AForSigning,
    const IAsymmetricKeyParameter& AKey, const std::shared_ptr<ISecureRandom>& ARandom) {
    return InitSigner(AOid->Id(), AForSigning, AKey, ARandom);
}
