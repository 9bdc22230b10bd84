#pragma once

// The one door from the program (core, peer server, windows) into the
// big-integer, curve, digest and signer code: hex texts, signing, key pairs
// from seed phrases, public keys from private keys, and verification.
//
// Every signature is ECDSA over secp256k1 on a SHA-1 digest. Text forms shared
// by the whole program:
// - private key: lower-case hex of the scalar's minimal two's-complement bytes
//   (at most 64 digits for a key from a seed phrase; a first byte of 0x80 or
//   more reads as a negative number and is refused);
// - public key: 130 lower-case hex digits of 04 || X || Y;
// - signature: hex of its DER form, upper case as made, either case accepted;
// - a text is signed over its bytes as given (the texts the program signs are ASCII).
//
// No state is kept between calls; every operation may be called from any
// thread. Nothing here writes a key, a phrase or a nonce into a log or into the
// message of an exception.

#include <cstdint>
#include <string>
#include <vector>

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECDomainParameters.h"

// The mechanism handed to the signer registry and the curve of every key.
inline constexpr const char* SignatureAlgorithm = "SHA-1withECDSA";
inline constexpr const char* CurveName = "secp256k1";

// Two hex digits per byte, either case. A last, odd character is ignored. A
// pair that is not two hex digits raises EFormatTesselException with
// "'$<pair>' is not a valid integer value", the conversion error of the integer
// parser. The only operation here that lets an input error out.
TBytes HexToBytes(const std::string& AHex);

// Two upper-case hex digits per byte; the empty array gives "".
std::string BytesToHex(const TBytes& ABytes);

// Signs AMessage's bytes with the private key (bytes read as a signed
// big-endian integer d, which must lie in 1 .. n - 1) under "SHA-1withECDSA";
// ASignature becomes the upper-case hex of the DER signature. Every failure
// (empty key, first byte 0x80 or more, zero, n or more) leaves ASignature
// empty; nothing is raised.
void SignMessage(const std::string& AMessage, const TBytes& APrivateKey, std::string& ASignature);

// The key pair of a seed phrase, the text taken unchanged (see
// Crypto/Tessel/Tessel.ECKeyPairGenerator.h). Failures reach the caller.
IAsymmetricCipherKeyPair KeyPairFromPhrase(const std::string& APhrase);

// The public key text (130 lower-case digits, 04 || X || Y) of a private key
// text. False, with APublicKey empty, for any failure: not hex, negative,
// zero, n or more.
bool TryGetPublicKey(const std::string& APrivateKey, std::string& APublicKey);

// Whether ASignature (DER as hex, either case; an odd last character is
// ignored) signs AMessage's bytes under the public key APublicKey (any point
// encoding the curve decodes). Every failure gives False: bad hex, a point
// off the curve, malformed or non-minimal DER, r or s outside 1 .. n - 1, a
// signature text longer than any DER signature can be.
bool VerifyMessage(const std::string& AMessage, const std::string& ASignature,
                   const TBytes& APublicKey);

namespace CryptoDetail {
// VerifyMessage under another mechanism (the same road: point decoding, hex
// and DER decoding, verification), for checking that road against published
// vectors made with other digests.
bool VerifyMessageUnder(const std::string& AMechanism, const std::string& AMessage,
                        const std::string& ASignature, const TBytes& APublicKey);
}  // namespace CryptoDetail

// A value drawn uniformly from 0 .. ABound - 1 (ABound > 0) out of the
// operating system's secure source, without modulo bias. Raises
// EOSRandomTesselException only when that source fails.
uint64_t SecureUniform(uint64_t ABound);

// The decimal text of a value drawn uniformly from ALo .. AHi (ALo <= AHi) out
// of the secure source: the generated 9-digit account password is
// SecureRandomRange(100000000, 999999999). A clock-seeded draw could be
// guessed from the registration time, and the password guards the account.
std::string SecureRandomRange(int64_t ALo, int64_t AHi);
