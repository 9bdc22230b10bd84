/*
 * Each entry is a constant C string. Texts without placeholders go to an exception unchanged; the
 * others first pass through TesselFormat with arguments that match their %d and %s slots in order.
 * Because each entry is inline constexpr, it has a single definition shared by every file that
 * includes this header. The printf format attribute on TesselFormat lets compilers check the
 * arguments against any format string they can see.
 */
#pragma once

// The message table of the crypto code: every fixed text that an exception of
// the ETesselException or EMirelException families carries, one block per
// area. Texts with placeholders are printf formats for TesselFormat.
//
// Keep each text byte for byte: callers and peers compare them.

#include <string>

// Formats one message of the table (printf rules).
std::string TesselFormat(const char* AFormat, ...) __attribute__((format(printf, 1, 2)));

namespace TesselMessages {

// ---- Hash engines and the digest adapter --------------------------------------------------
inline constexpr const char* SBufferSizeNotPositive = "BufferSize must be greater than zero";
// %s takes the engine's name, which THash::Clone fills in from GetName.
inline constexpr const char* SCloneNotImplemented =
    "Clone function not implemented for \"%s\" hash";
// THash::TransformStream raises this when the stream pointer is null.
inline constexpr const char* SStreamNil = "AStream cannot be nil";
// TransformStream raises this when the stream position or size cannot be read, and when a given
// length runs past the end.
inline constexpr const char* SStreamReadBeyondEnd = "Cannot read beyond stream end";
// %s takes the path. TransformFile uses this both when the path is not a regular file and when it
// cannot be opened.
inline constexpr const char* SFileNotFound = "File \"%s\" not found";
inline constexpr const char* SOutputBufferTooShort = "Output Buffer Too Short";
// The first %d is the stored byte count and the second is the width asked for; for example,
// reading a 4-byte result as 8 bytes gives (4) and (8).
inline constexpr const char* SHashResultSizeMismatch =
    "The size of the byte array (%d) and integer type (%d) have to match.";
// Takes the length, the position and then "True" or "False" for emptiness, in that order.
inline constexpr const char* SHashBufferToString =
    "HashBuffer, Length: %d, Position: %d, IsEmpty: %s";
// CheckRange raises this for a negative index or length, or for a range that runs past the array's
// end.
inline constexpr const char* SHashRangeOutOfArray = "Index or Length Out of Array Bounds";

// ---- Digest registry ------------------------------------------------------------------------
inline constexpr const char* SDigestNotRecognised = "Digest \"%s\" not recognised.";
inline constexpr const char* SMechanismNil = "Mechanism Cannot be Nil";

// ---- ASN.1 objects and DER streams ----------------------------------------------------------
inline constexpr const char* SInitialCapacityNegative = "InitialCapacity must not be Negative";
inline constexpr const char* SElementNil = "element cannot be Nil";
inline constexpr const char* SOtherNil = "other cannot be Nil";
inline constexpr const char* SOtherElementsNil = "other elements cannot be Nil";
// Both %d slots take ints, in the order the comparison is printed.
inline constexpr const char* SIndexOutOfRange = "%d >= %d";
inline constexpr const char* SNegativeIndex = "Index Cannot be Negative: %d";
inline constexpr const char* SIdentifierEmpty = "Identifier Cannot be Empty";
// The backslash-escaped quotes are characters of the message itself, so they are printed; %s takes
// one string.
inline constexpr const char* SInvalidOid = "\"String \" %s is \" not an OID\"";
inline constexpr const char* SInvalidOidBranch =
    "\"String \" %s \" not a valid OID branch\", \"branchID\"";
inline constexpr const char* SIllegalObject = "Illegal Object in GetInstance:  %s, \"obj\"";
inline constexpr const char* SUnexpectedEndOfContents = "Unexpected End-of-Contents Marker";
inline constexpr const char* SInvalidHighTag = "Corrupted Stream - Invalid High Tag Number Found";
inline constexpr const char* SEofInsideTag = "EOF Found Inside Tag Value";
inline constexpr const char* SEofLengthExpected = "EOF Found When Length Expected";
// %d takes one int.
inline constexpr const char* SDerLengthTooLong = "DER Length More Than 4 Bytes: %d";
inline constexpr const char* SEofReadingLength = "EOF Found Reading Length";
inline constexpr const char* SNegativeLengthFound = "Corrupted Stream - Negative Length Found";
inline constexpr const char* SOutOfBoundsLength = "Corrupted stream - Out of Bounds Length Found";
inline constexpr const char* SIndefinitePrimitive =
    "Indefinite Length Primitive Encoding Encountered";
inline constexpr const char* SUnknownBerObject = "Unknown BER Object Encountered";
// %d takes one int, and the spaces and quotes around it are part of the text.
inline constexpr const char* SUnknownTag = "Unknown Tag \" %d \" Encountered";
inline constexpr const char* SCorruptedStreamDetected = "Corrupted Stream Detected: %s";
inline constexpr const char* SExtraData = "Extra Data Found After Object";
inline constexpr const char* SUnrecognisedObjectInByteArray =
    "Cannot Recognise Object in ByteArray";
inline constexpr const char* SUnrecognisedObjectInStream = "Cannot Recognise Object in Stream";
inline constexpr const char* SNegativeLengthsNotAllowed =
    "Negative Lengths not Allowed\", \"Length\"";
// Two %d slots, filled in order; the spacing and quotes stay as written.
inline constexpr const char* SObjectTruncated = "DEF Length  %d \" TObject truncated by \" %d";
inline constexpr const char* SBufferLengthWrong = "Buffer Length Not Right For Data";
inline constexpr const char* SMalformedEndOfContents = "Malformed End-of-Contents Marker";
inline constexpr const char* SEofIndefiniteStream = "EOF Found Inside Indefinite Length Object";
inline constexpr const char* SDataOverflow = "Data Overflow";
inline constexpr const char* SStreamOperationNotSupported =
    "Operation Not Supported on This Stream";
inline constexpr const char* SNestingTooDeep = "Corrupted Stream - Nesting Too Deep";
inline constexpr const char* SInvalidOidContents = "Invalid OID Contents";
inline constexpr const char* SInputTooLarge = "Corrupted Stream - Input Too Large";

// ---- DER sequence and integer ---------------------------------------------------------------
inline constexpr const char* SElementsNull = "\"elements\" cannot be null, or contain null";
inline constexpr const char* SElementVectorNil = "elementVector cannot be Nil";
// %s takes one string.
inline constexpr const char* SUnknownObject = "Unknown object in GetInstance:  %s, \"obj\"";
inline constexpr const char* SFailedSequenceFromBytes =
    "Failed to Construct Sequence from byte array: \"%s\"";
inline constexpr const char* SObjectImplicit = "Object Implicit - Explicit Expected.";
// The leading space and the quotes are part of the text, as in the entry below.
inline constexpr const char* SValueNil = " \"value\" Can't be Nil";
inline constexpr const char* SObjNil = " \"obj\" Can't be Nil";
inline constexpr const char* SMalformedInteger = "Malformed Integer";
inline constexpr const char* SIntOutOfRange = "ASN.1 Integer out of int range";
inline constexpr const char* SIntOutOfPositiveRange = "ASN.1 Integer out of positive int range";
// %d takes one int.
inline constexpr const char* SSequenceIndexOutOfRange = "Sequence Index Out of Range: %d";

// ---- Secure random --------------------------------------------------------------------------
inline constexpr const char* SUnrecognisedPrng = "Unrecognised PRNG Algorithm: %s \"algorithm\"";
inline constexpr const char* SCannotBeNegative = "Cannot be Negative  \"maxValue\"";
inline constexpr const char* SMaxValueLessThanMinValue = "maxValue Cannot be Less Than minValue";
inline constexpr const char* SStartOffsetNegative = "Start Offset Cannot be Negative, \"Start\"";
inline constexpr const char* SByteArrayTooSmall =
    "Byte Array Too Small For Requested Offset and Length";
inline constexpr const char* SUnknownRngAlgorithm = "Unknown Random Generation Algorithm Requested";
inline constexpr const char* SRngOutputBufferNil =
    "Random Number Generator Output Buffer Cannot Be Nil";
inline constexpr const char* SOSRandomFailed =
    "An Error Occured while generating random data using SecRandomCopyBytes API.";
inline constexpr const char* SMaxValueMustBePositive = "maxValue Must be Positive";
inline constexpr const char* SMinValueGreaterThanMaxValue =
    "minValue Cannot be Greater Than maxValue";
inline constexpr const char* SBufferNil = "Buffer Cannot be Nil";

// ---- Big integers ---------------------------------------------------------------------------
inline constexpr const char* SZeroLengthBigInteger = "Zero length BigInteger";
inline constexpr const char* SParseRadixNotAllowed = "Only bases 2, 8, 10, or 16 allowed";
// %s takes one string, as in the radix 8 and integer entries below.
inline constexpr const char* SBadCharacterRadix2 = "Bad Character in radix 2 string: %s";
inline constexpr const char* SBadCharacterRadix8 = "Bad Character in radix 8 string: %s";
inline constexpr const char* SNotValidInteger = "'%s' is not a valid integer value";
inline constexpr const char* SInvalidSignValue = "Invalid Sign Value";
// Differs from the parse entry above by a comma and "are", so the two cannot share one constant
// without changing a text.
inline constexpr const char* SToStringRadixNotAllowed = "Only bases 2, 8, 10, 16 are allowed";
inline constexpr const char* SSizeInBitsNegative = "sizeInBits must be non-negative";
inline constexpr const char* SBigIntegerRangeOutOfArray = "Offset or Length Out of Array Bounds";
inline constexpr const char* SDivisionByZero = "Division by Zero Error";
inline constexpr const char* SNegativeExponent = "Negative Exponent";
inline constexpr const char* SResultTooLarge = "Result too Large";
inline constexpr const char* SNegativeBitPosition = "Bit Position must not be Negative";
inline constexpr const char* SBitAddressLessThanZero = "Bit Address less than Zero";
inline constexpr const char* SModulusPositive = "Modulus must be Positive";
inline constexpr const char* SJacobiArguments =
    "Jacobi Symbol needs an Odd Positive Modulus and a Non-Negative Value";
inline constexpr const char* SNotRelativelyPrime = "Numbers not Relatively Prime.";
inline constexpr const char* SNextPrimeNegative = "Cannot be Called on Value < 0";
inline constexpr const char* SPrimeBitLengthTooSmall = "bitLength < 2";
inline constexpr const char* SStandardLengthExceeded = "Standard Length Exceeded, \"n\"";
inline constexpr const char* SMinGreaterThanMax = "\"min\" may not be greater than \"max\"\"";

}  // namespace TesselMessages
