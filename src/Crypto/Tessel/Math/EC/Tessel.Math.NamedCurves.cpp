/*
 * Keeps a process-wide registry of named curves, keyed by upper-cased name and by OID text, whose
 * holders build parameters lazily. Registry() builds one TRegistry on first use, and every lookup
 * finds a holder there and asks it for Parameters(). Parameters() creates the parameters under the
 * holder's lock on the first call and keeps them. Only secp256k1 gets a holder that builds
 * anything; every other name maps to a holder that raises ENotSupported when asked. The secp256k1
 * holder wires the GLV split and endomorphism into the curve and configures the base point's
 * pre-computation.
 */
#include "Crypto/Tessel/Math/EC/Tessel.Math.NamedCurves.h"

#include <map>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECMessages.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.GLV.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.SecP256K1Curve.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"

namespace {

TBytes HexBytes(const std::string& AHex) {
    // An odd-length string loses its last character, because the size is halved with truncation. A
    // non-hex pair makes std::stoi throw std::invalid_argument.
    TBytes out(AHex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = uint8_t(std::stoi(AHex.substr(i * 2, 2), nullptr, 16));
    }
    return out;
}

// Name lookups are case-insensitive because keys are stored and looked up upper-cased. Only ASCII
// letters are changed.
std::string UpperAscii(std::string AText) {
    for (char& c : AText) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return AText;
}

// A registered curve whose parameters the program never builds.
class TUnbuiltHolder : public TX9ECParametersHolder {
public:
    explicit TUnbuiltHolder(std::string AName) : FName(std::move(AName)) {}

protected:
    // Asking for one of these curves always throws. Because nothing is stored, each later call
    // throws again.
    IX9ECParameters CreateParameters() override {
        throw ENotSupportedTesselException(
            TesselFormat(TesselMessages::SCurveNotBuilt, FName.c_str()));
    }

private:
    std::string FName;
};

struct TRegistry {
    // Names keeps the original spelling of primary names only, so aliases never appear in
    // GetNames.
    std::vector<std::string> Names;
    std::map<std::string, std::shared_ptr<TX9ECParametersHolder>> HoldersByName;
    std::map<std::string, std::string> OidsByName;
    std::map<std::string, std::shared_ptr<TX9ECParametersHolder>> HoldersByOid;
    // Maps each OID only to its primary name, so an alias resolves back to it. For example,
    // P-256's OID gives "secp256r1".
    std::map<std::string, std::string> NamesByOid;

    TRegistry() {
        struct TEntry {
            const char* Name;
            const char* Oid;
        };
        const TEntry curves[] = {{"curve25519", "1.3.6.1.4.1.3029.1.5.1"},
                                 {"secp256k1", "1.3.132.0.10"},
                                 {"secp256r1", "1.2.840.10045.3.1.7"},
                                 {"secp384r1", "1.3.132.0.34"},
                                 {"secp521r1", "1.3.132.0.35"},
                                 {"sect283k1", "1.3.132.0.16"}};
        // Each primary curve gets one holder, shared by its name key and its OID key.
        for (const TEntry& e : curves) {
            std::shared_ptr<TX9ECParametersHolder> holder =
                std::string(e.Name) == "secp256k1"
                    ? TCustomNamedCurves::TSecP256K1Holder::Instance()
                    : std::make_shared<TUnbuiltHolder>(e.Name);
            Names.push_back(e.Name);
            NamesByOid[e.Oid] = e.Name;
            HoldersByOid[e.Oid] = holder;
            OidsByName[UpperAscii(e.Name)] = e.Oid;
            HoldersByName[UpperAscii(e.Name)] = holder;
        }
        const TEntry aliases[] = {{"K-283", "1.3.132.0.16"},
                                  {"P-256", "1.2.840.10045.3.1.7"},
                                  {"P-384", "1.3.132.0.34"},
                                  {"P-521", "1.3.132.0.35"}};
        for (const TEntry& e : aliases) {
            auto it = HoldersByOid.find(e.Oid);
            // Every alias must name an OID registered above. Otherwise building the registry
            // throws, and because it is a function-local static, the next Registry() call tries
            // again.
            if (it == HoldersByOid.end()) throw EInvalidOperationTesselException("");
            OidsByName[UpperAscii(e.Name)] = e.Oid;
            // An alias shares the primary curve's holder, so both names yield the same cached
            // parameters.
            HoldersByName[UpperAscii(e.Name)] = it->second;
        }
    }
};

const TRegistry& Registry() {
    // Built once, thread-safely, on first use. It is read-only afterwards, so lookups take no
    // lock.
    static const TRegistry registry;
    return registry;
}

}  // namespace

// ---- Parameters ----

IX9ECParameters TX9ECParametersHolder::Parameters() {
    std::lock_guard<std::mutex> lock(FLock);
    // If CreateParameters throws, FParameters stays null and a later call retries.
    if (FParameters == nullptr) FParameters = CreateParameters();
    return FParameters;
}

// ---- Registry ----

IX9ECParameters TCustomNamedCurves::GetByName(const std::string& AName) {
    const TRegistry& r = Registry();
    auto it = r.HoldersByName.find(UpperAscii(AName));
    // An unknown name gives nullptr, while a registered but unbuilt curve throws from its holder.
    return it == r.HoldersByName.end() ? nullptr : it->second->Parameters();
}

IX9ECParameters TCustomNamedCurves::GetByOid(const std::shared_ptr<IDerObjectIdentifier>& AOid) {
    if (AOid == nullptr) return nullptr;
    const TRegistry& r = Registry();
    auto it = r.HoldersByOid.find(AOid->Id());
    // A null OID and an unknown OID both give nullptr.
    return it == r.HoldersByOid.end() ? nullptr : it->second->Parameters();
}

std::shared_ptr<IDerObjectIdentifier> TCustomNamedCurves::GetOid(const std::string& AName) {
    const TRegistry& r = Registry();
    auto it = r.OidsByName.find(UpperAscii(AName));
    if (it == r.OidsByName.end()) return nullptr;
    return std::make_shared<TDerObjectIdentifier>(it->second);
}

std::string TCustomNamedCurves::GetName(const std::shared_ptr<IDerObjectIdentifier>& AOid) {
    if (AOid == nullptr) return "";
    const TRegistry& r = Registry();
    auto it = r.NamesByOid.find(AOid->Id());
    // An unknown or null OID gives an empty string rather than an exception.
    return it == r.NamesByOid.end() ? "" : it->second;
}

std::vector<std::string> TCustomNamedCurves::GetNames() { return Registry().Names; }

std::shared_ptr<TX9ECParametersHolder> TCustomNamedCurves::TSecP256K1Holder::Instance() {
    // Returns a new holder on each call. The registry calls it once, so its single holder is what
    // keeps the cached parameters.
    return std::make_shared<TSecP256K1Holder>();
}

IX9ECParameters TCustomNamedCurves::TSecP256K1Holder::CreateParameters() {
    // The two vectors and two scalars go through the checks in the TScalarSplitParameters
    // constructor, and 272 is passed as its bit count.
    auto split = std::make_shared<const TScalarSplitParameters>(
        std::vector<TBigInteger>{TBigInteger("3086d221a7d46bcde86c90e49284eb15", 16),
                                 TBigInteger("-e4437ed6010e88286f547fa90abfe4c3", 16)},
        std::vector<TBigInteger>{TBigInteger("114ca50f7a8e2f3f657c1108d9d44cfd8", 16),
                                 TBigInteger("3086d221a7d46bcde86c90e49284eb15", 16)},
        TBigInteger("3086d221a7d46bcde86c90e49284eb153dab", 16),
        TBigInteger("e4437ed6010e88286f547fa90abfe4c42212", 16), 272);
    auto glv = std::make_shared<const TGlvTypeBParameters>(
        TBigInteger("7ae96a2b657c07106e64479eac3434e99cf0497512f58995c1396c28719501ee", 16),
        TBigInteger("5363ad4cc05c30e0a5261c028812645a122e22ea20816678df02967c1b23bd72", 16), split);

    IECCurve base = std::make_shared<TSecP256K1Curve>();
    // The endomorphism uses the unconfigured base curve only to turn beta into a field element.
    // The configured curve below is the one handed out.
    auto endomorphism = std::make_shared<TGlvTypeBEndomorphism>(*base, glv);
    IECCurve curve = base->Configure()->SetEndomorphism(endomorphism).CreateCurve();

    auto g = std::make_shared<TX9ECPoint>(
        curve,
        HexBytes(
            "0479BE667EF9DCBBAC55A06295CE870B07029BFCDB2DCE28D959F2815B16F81798483ADA7726A3C465"
            "5DA4FBFC0E1108A8FD17B448A68554199C47D08FFB10D4B8"));
    // The pre-computation is attached to this point object, which the
    // parameters hand out as G from now on.
    TWNafUtilities::ConfigureBasepoint(g->Point());
    // Order and cofactor come from the configured curve, and an empty byte array is passed as the
    // last argument.
    return std::make_shared<const TX9ECParameters>(curve, g, curve->Order(), curve->Cofactor(),
                                                   TBytes());
}
