#pragma once

// TSignerUtilities: the registry that turns a mechanism name ("SHA-1withECDSA",
// an alias such as "ECDSA" in any letter case, or a dotted object identifier)
// into a ready ISigner.
//
// Only the ECDSA families are built: "...withECDSA" (DER) and
// "...withCVC-ECDSA" / "...withPLAIN-ECDSA" (fixed-width r || s), each over the
// digest named before "with". The DSA, ECNR, EC-Schnorr and Ed25519 names
// resolve but raise `Signer " %s " not recognised.` like an unknown name.
//
// The tables are built once, on first use, thread-safely, and only read
// afterwards: any thread may call the registry.

#include <map>
#include <memory>
#include <string>

#include "Crypto/Tessel/Tessel.Asn1Objects.h"
#include "Crypto/Tessel/Tessel.DsaDigestSigner.h"

namespace TesselMessages {
inline constexpr const char* SAlgorithmNil = "Algorithm Cannot be Nil";
inline constexpr const char* SSignerNotRecognised = "Signer \" %s \" not recognised.";
}  // namespace TesselMessages

class TSignerUtilities {
public:
    TSignerUtilities() = delete;

    // An empty name raises EArgumentNilTesselException "Algorithm Cannot be
    // Nil"; a name no built family takes raises ESecurityUtilityTesselException
    // `Signer " %s " not recognised.` with the upper-cased name; a digest the
    // digest registry does not know raises that registry's error.
    static std::shared_ptr<ISigner> GetSigner(const std::string& AMechanism);
    static std::shared_ptr<ISigner> GetSigner(const std::shared_ptr<IDerObjectIdentifier>& AOid);
    // The identifier of the resolved canonical name, or nullptr; an empty name
    // raises "Mechanism Cannot be Nil".
    static std::shared_ptr<IDerObjectIdentifier> GetObjectIdentifier(const std::string& AMechanism);
    // The canonical name stored for the identifier's dotted text, or "".
    static std::string GetEncodingName(const std::shared_ptr<IDerObjectIdentifier>& AOid);
    // GetSigner, then Init with the key and the random source to sign with.
    static std::shared_ptr<ISigner> InitSigner(const std::string& AMechanism, bool AForSigning,
                                               const IAsymmetricKeyParameter& AKey,
                                               const std::shared_ptr<ISecureRandom>& ARandom);
    static std::shared_ptr<ISigner> InitSigner(const std::shared_ptr<IDerObjectIdentifier>& AOid,
                                               bool AForSigning,
                                               const IAsymmetricKeyParameter& AKey,
                                               const std::shared_ptr<ISecureRandom>& ARandom);

    // The tables themselves: text key (upper case or dotted) to canonical name,
    // and canonical name to identifier.
    static const std::map<std::string, std::string>& Algorithms();
    static const std::map<std::string, std::shared_ptr<IDerObjectIdentifier>>& Oids();
};
