#pragma once

// The registry of named curves: a name or an object identifier maps to a
// holder that builds the curve parameters (curve, base point, order,
// cofactor, seed) once, on first request, under its own lock; every caller
// then shares the same parameters, curve and base point for the life of the
// program. Only "secp256k1" is built here; the other registered curves are
// known by name and identifier but their holders refuse to build (the
// program never asks for them).
//
// The registry is filled once, thread-safely, on first use and read-only
// afterwards; every function may be called from any thread.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECCurve.h"
#include "Crypto/Tessel/Math/EC/Tessel.Math.X9.h"
#include "Crypto/Tessel/Tessel.Asn1Objects.h"

// TX9ECParameters and its ASN.1 forms: Crypto/Tessel/Math/EC/Tessel.Math.X9.h.

class TX9ECParametersHolder {
public:
    virtual ~TX9ECParametersHolder() = default;
    // Built on the first call, under the holder's lock; the same object on
    // every later call.
    IX9ECParameters Parameters();

protected:
    virtual IX9ECParameters CreateParameters() = 0;

private:
    std::mutex FLock;
    IX9ECParameters FParameters;
};

class TCustomNamedCurves {
public:
    TCustomNamedCurves() = delete;

    // The parameters of a registered name (any ASCII case) or alias; null
    // when the name is unknown.
    static IX9ECParameters GetByName(const std::string& AName);
    static IX9ECParameters GetByOid(const std::shared_ptr<IDerObjectIdentifier>& AOid);
    static std::shared_ptr<IDerObjectIdentifier> GetOid(const std::string& AName);
    // The registered name of an identifier, or "".
    static std::string GetName(const std::shared_ptr<IDerObjectIdentifier>& AOid);
    // The registered names, in registration order (no aliases).
    static std::vector<std::string> GetNames();

    class TSecP256K1Holder : public TX9ECParametersHolder {
    public:
        static std::shared_ptr<TX9ECParametersHolder> Instance();

    protected:
        IX9ECParameters CreateParameters() override;
    };
};
