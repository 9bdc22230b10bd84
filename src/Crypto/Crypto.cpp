#include "Crypto/Crypto.h"

#include "Crypto/Tessel/Math/EC/Tessel.Math.NamedCurves.h"
#include "Crypto/Tessel/Tessel.DerSequence.h"
#include "Crypto/Tessel/Tessel.ECKeyPairGenerator.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"
#include "Crypto/Tessel/Tessel.RandomGenerators.h"
#include "Crypto/Tessel/Tessel.SignerUtilities.h"

namespace {

int HexDigitValue(char AChar) {
    if (AChar >= '0' && AChar <= '9') return AChar - '0';
    if (AChar >= 'a' && AChar <= 'f') return AChar - 'a' + 10;
    if (AChar >= 'A' && AChar <= 'F') return AChar - 'A' + 10;
    return -1;
}

// The length in bytes of the UTF-8 character that starts at AText[APos]; a
// stray continuation byte counts as a character of its own.
size_t CharLength(const std::string& AText, size_t APos) {
    const auto lead = static_cast<unsigned char>(AText[APos]);
    size_t length = 1;
    if (lead >= 0xF0) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = 3;
    } else if (lead >= 0xC0) {
        length = 2;
    }
    size_t end = APos + 1;
    while (end < AText.size() && end < APos + length &&
           (static_cast<unsigned char>(AText[end]) & 0xC0) == 0x80) {
        ++end;
    }
    return end - APos;
}

// The secp256k1 domain, built afresh for every operation over the shared
// named-curve parameters (so every such domain compares equal).
IECDomainParameters Domain() {
    const IX9ECParameters curve = TCustomNamedCurves::GetByName(CurveName);
    return std::make_shared<TECDomainParameters>(curve->Curve(), curve->G(), curve->N(), curve->H(),
                                                 curve->GetSeed());
}

TBytes MessageBytes(const std::string& AMessage) {
    return TBytes(AMessage.begin(), AMessage.end());
}

std::string LowerAscii(std::string AText) {
    for (char& c : AText) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return AText;
}

}  // namespace

TBytes HexToBytes(const std::string& AHex) {
    // The text is taken character by character (a non-ASCII character is one
    // character, whatever its UTF-8 length), so a last odd character is ignored
    // whatever it is and a pair is always two characters.
    TBytes result;
    result.reserve(AHex.size() / 2);
    size_t pos = 0;
    while (pos < AHex.size()) {
        const size_t firstLength = CharLength(AHex, pos);
        const size_t second = pos + firstLength;
        if (second >= AHex.size()) break;
        const size_t secondLength = CharLength(AHex, second);
        const int high = firstLength == 1 ? HexDigitValue(AHex[pos]) : -1;
        const int low = secondLength == 1 ? HexDigitValue(AHex[second]) : -1;
        if (high < 0 || low < 0) {
            const std::string pair = "$" + AHex.substr(pos, firstLength + secondLength);
            throw EFormatTesselException(
                TesselFormat(TesselMessages::SNotValidInteger, pair.c_str()));
        }
        result.push_back(static_cast<uint8_t>(high * 16 + low));
        pos = second + secondLength;
    }
    return result;
}

std::string BytesToHex(const TBytes& ABytes) {
    static constexpr char KDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(ABytes.size() * 2);
    for (uint8_t b : ABytes) {
        text += KDigits[b >> 4];
        text += KDigits[b & 15];
    }
    return text;
}

uint64_t SecureUniform(uint64_t ABound) {
    if (ABound == 0) throw EArgumentTesselException(TesselMessages::SMaxValueMustBePositive);
    // Values below 2^64 mod ABound would make the low results more likely than
    // the rest; they are drawn again. A power of two never redraws.
    const uint64_t reject = (0 - ABound) % ABound;
    uint64_t value = 0;
    do {
        uint8_t raw[8];
        TOSRandom::GetBytes(raw, sizeof raw);
        value = 0;
        for (uint8_t b : raw) value = value << 8 | b;
    } while (value < reject);
    return value % ABound;
}

std::string SecureRandomRange(int64_t ALo, int64_t AHi) {
    if (AHi < ALo) throw EArgumentTesselException(TesselMessages::SMinValueGreaterThanMaxValue);
    const uint64_t span = static_cast<uint64_t>(AHi) - static_cast<uint64_t>(ALo) + 1;
    uint64_t offset = 0;
    if (span == 0) {
        // The whole 64-bit range: every raw value is a result.
        uint8_t raw[8];
        TOSRandom::GetBytes(raw, sizeof raw);
        for (uint8_t b : raw) offset = offset << 8 | b;
    } else {
        offset = SecureUniform(span);
    }
    return std::to_string(static_cast<int64_t>(static_cast<uint64_t>(ALo) + offset));
}

void SignMessage(const std::string& AMessage, const TBytes& APrivateKey, std::string& ASignature) {
    ASignature.clear();
    const IECDomainParameters domain = Domain();
    try {
        const TBigInteger d(APrivateKey);
        const auto key = std::make_shared<TECPrivateKeyParameters>("ECDSA", d, domain);
        const TBytes message = MessageBytes(AMessage);
        const auto signer = TSignerUtilities::GetSigner(SignatureAlgorithm);
        signer->Init(true, key);
        signer->BlockUpdate(message, 0, int32_t(message.size()));
        ASignature = BytesToHex(signer->GenerateSignature());
    } catch (...) {
        // Callers read an empty signature as an invalid private key.
        ASignature.clear();
    }
}

IAsymmetricCipherKeyPair KeyPairFromPhrase(const std::string& APhrase) {
    const auto random = std::make_shared<TSecureRandom>();
    const IECDomainParameters domain = Domain();
    TECKeyPairGenerator generator("ECDSA");
    generator.Init(std::make_shared<TECKeyGenerationParameters>(domain, random));
    return generator.GeneratePhraseKeyPair(APhrase);
}

bool TryGetPublicKey(const std::string& APrivateKey, std::string& APublicKey) {
    APublicKey.clear();
    try {
        const IECDomainParameters domain = Domain();
        const TBigInteger d(HexToBytes(APrivateKey));
        const auto key = std::make_shared<TECPrivateKeyParameters>("ECDSA", d, domain);
        const IECPublicKeyParameters publicKey =
            TECKeyPairGenerator::GetCorrespondingPublicKey(key);
        APublicKey = LowerAscii(BytesToHex(publicKey->Q()->GetEncoded()));
        return true;
    } catch (...) {
        APublicKey.clear();
        return false;
    }
}

bool VerifyMessage(const std::string& AMessage, const std::string& ASignature,
                   const TBytes& APublicKey) {
    return CryptoDetail::VerifyMessageUnder(SignatureAlgorithm, AMessage, ASignature, APublicKey);
}

bool CryptoDetail::VerifyMessageUnder(const std::string& AMechanism, const std::string& AMessage,
                                      const std::string& ASignature, const TBytes& APublicKey) {
    try {
        const IECDomainParameters domain = Domain();
        const IECPoint point = domain->Curve()->DecodePoint(APublicKey);
        const auto key = std::make_shared<TECPublicKeyParameters>("ECDSA", point, domain);
        const auto signer = TSignerUtilities::GetSigner(AMechanism);
        signer->Init(false, key);
        // Signature texts come from peers: one longer than any DER signature
        // can be is refused before it is decoded.
        if (ASignature.size() / 2 > size_t(KMaxDerSignatureLength)) return false;
        const TBytes signature = HexToBytes(ASignature);
        const TBytes message = MessageBytes(AMessage);
        signer->BlockUpdate(message, 0, int32_t(message.size()));
        return signer->VerifySignature(signature);
    } catch (...) {
        return false;
    }
}
