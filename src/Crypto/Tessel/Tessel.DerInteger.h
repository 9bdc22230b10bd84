#pragma once

// ASN.1 INTEGER: content bytes in two's complement, big-endian, minimal.

#include <cstdint>
#include <memory>
#include <string>

#include "Crypto/Tessel/Tessel.Asn1Objects.h"
#include "Crypto/Tessel/Tessel.BigInteger.h"

class IDerInteger : public virtual IAsn1Object {
public:
    virtual const TBytes& Bytes() const = 0;
    virtual TBigInteger PositiveValue() const = 0;
    virtual TBigInteger Value() const = 0;
    virtual int32_t IntPositiveValueExact() const = 0;
    virtual int32_t IntValueExact() const = 0;
    virtual bool HasValue(const TBigInteger& AX) const = 0;
};

class TDerInteger : public TAsn1Object, public IDerInteger {
public:
    explicit TDerInteger(const TBigInteger& AValue);
    explicit TDerInteger(int32_t AValue);
    explicit TDerInteger(int64_t AValue);
    // Refuses empty and non-minimal contents ("Malformed Integer").
    explicit TDerInteger(const TBytes& ABytes, bool AClone = true);

    static std::shared_ptr<IDerInteger> GetInstance(const std::shared_ptr<IAsn1Encodable>& AObject);
    // The integer inside a context-tagged object: the inner object when
    // explicit or already an integer, else the octets of the inner OCTET STRING.
    static std::shared_ptr<IDerInteger> GetInstance(const std::shared_ptr<IAsn1Object>& ATagged,
                                                    bool AIsExplicit);
    // Whether the contents are empty or start with a byte that only repeats the sign.
    static bool IsMalformed(const TBytes& ABytes);

    const TBytes& Bytes() const override;
    TBigInteger PositiveValue() const override;
    TBigInteger Value() const override;
    int32_t IntPositiveValueExact() const override;
    int32_t IntValueExact() const override;
    bool HasValue(const TBigInteger& AX) const override;
    std::string ToString() const override;

    bool Asn1Equals(const std::shared_ptr<IAsn1Object>& AObject) const override;
    int32_t Asn1GetHashCode() const override;
    void Encode(TDerOutputStream& AOutput) const override;
    std::string ClassName() const override { return "TDerInteger"; }

private:
    static int32_t SignBytesToSkip(const TBytes& ABytes);
    int32_t IntValue(bool ASigned) const;

    TBytes FBytes;
    int32_t FStart;
};
