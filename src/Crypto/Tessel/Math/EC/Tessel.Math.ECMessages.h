/*
 * Groups the texts by the code that raises them. Those holding %u, %s or %d are format patterns
 * that the caller fills. Others carry a quoted argument name after the message, and a few are a
 * bare argument name alone.
 */
#pragma once

// The fixed texts of the exceptions that the curve, point, multiplier and
// parameter code raises. Keep each text byte for byte (stray quotes
// included): callers compare them.

namespace TesselMessages {

// ---- Curves and points ----
inline constexpr const char* SUnSupportedCoordinateSystem = "UnSupported Coordinate System";
// Raised when an implementation returns the current curve where a new one is required.
inline constexpr const char* SCurrentCurve = "Implementation returned Current Curve";
// Raised for a point that is null or belongs to another curve.
inline constexpr const char* SPointOnCurve = "must be non-null and on this curve, \"point\"";
inline constexpr const char* SPointsNil = "points";
inline constexpr const char* SEntriesOnCurve = "Entries must be null or on this curve, \"points\"";
inline constexpr const char* SInvalidRangeSpecified = "Invalid Range Specified\", \"points\"";
inline constexpr const char* SInvalidPointCoordinates = "Invalid Point Coordinates";
inline constexpr const char* SInvalidPointCompression = "Invalid Point Compression";
inline constexpr const char* SInvalidPoint = "Invalid Point";
inline constexpr const char* SIncorrectLengthInfinity =
    "Incorrect Length for infinity encoding\", \"encoded\"";
inline constexpr const char* SIncorrectLengthCompressed =
    "Incorrect Length for Compressed Encoding\", \"encoded\"";
inline constexpr const char* SIncorrectLengthUnCompressed =
    "Incorrect Length for UnCompressed Encoding\", \"encoded\"";
inline constexpr const char* SIncorrectLengthHybrid =
    "Incorrect Length for Hybrid Encoding\", \"encoded\"";
inline constexpr const char* SInconsistentYCoord =
    "Inconsistent Y Coordinate in Hybrid Encoding\", \"encoded\"";
// %u takes an unsigned value supplied by the raiser.
inline constexpr const char* SInvalidPointEncoding = "Invalid Point Encoding %u";
inline constexpr const char* SInvalidInfinityEncoding = "Invalid Infinity Encoding, \"encoded\"";
// An empty encoding has no type byte to read.
inline constexpr const char* SEmptyPointEncoding = "Empty Point Encoding, \"encoded\"";
// Applies to an operation on the argument named "iso" that affine coordinates cannot take.
inline constexpr const char* SNotValidForAffine = "not valid for affine coordinates, \"iso\"";
// Raised by TSimpleLookupTable::Lookup, since that table has only direct access.
inline constexpr const char* SConstantTimeLookupNotSupported = "Constant-time Lookup not Supported";
// Raised by TECPoint::RequireNormalized, and so by AffineXCoord and AffineYCoord on a point whose
// first Z is not one.
inline constexpr const char* SPointNotInNormalForm = "Point not in Normal Form";
// Raised by TECPoint::InitialZCoords for a coordinate system it does not list.
inline constexpr const char* SUnknownCoordSystem = "Unknown Coordinate System";
// Raised by TECPoint::Normalize(zInv) when the curve's system has no Z to divide out.
inline constexpr const char* SNotProjectiveCoordSystem = "Not a Projective Coordinate System";
// Raised by TECPoint::TimesPow2 for a negative count of doublings.
inline constexpr const char* SCannotBeNegativeE = "Cannot be Negative, \"e\"";
inline constexpr const char* SExactlyOneFieldElementNil =
    "Exactly One of the Field Elements is Nil";

// ---- Pre-computation and multipliers ----
inline constexpr const char* SWidthRange2To8 = "Must be in the Range [2, 8], \"width\"";
// Width check with a wider bound than SWidthRange2To8.
inline constexpr const char* SWidthRange2To16 = "Must be in the Range [2, 16], \"width\"";
inline constexpr const char* SBitLengthLessThan2 = "bitLength < 2";
inline constexpr const char* SCombScalarTooLarge =
    "Fixed-Point Comb Doesn't Support Scalars Larger Than The Curve Order";
inline constexpr const char* SNeedCurveWithKnownOrder =
    "Need Curve With Known Group Order, \"curve\"";
inline constexpr const char* SInvalidResult = "Invalid Result";
inline constexpr const char* SInvalidPointP = "Invalid Point, \"P\"";
inline constexpr const char* SPointMustBeOnSameCurve = "Point Must be on the Same Curve";
inline constexpr const char* SPointAndScalarArrays =
    "Point and Scalar Arrays Should be Non-Null, and of Equal, Non-Zero, Length";
// %s takes the name of the vector being checked.
inline constexpr const char* SVectorTwoValues =
    "\"%s\" must consist of exactly 2 (initialized) values";

// ---- Named curves ----
inline constexpr const char* SCurveNotBuilt = "Named Curve \"%s\" is not Implemented";

// ---- X9 parameter forms ----
inline constexpr const char* SInconsistentKValues = "Inconsistent K Values";
inline constexpr const char* SX9BadVersion = "Bad Version in X9ECParameters";
inline constexpr const char* SX9OnlyTriAndPentanomial =
    "Only trinomial and pentomial curves are supported";
inline constexpr const char* SX9CurveUnsupportedType = "\"curve\" is of an unsupported type";
inline constexpr const char* SX9CurveNotImplemented = "This Type of ECCurve is not Implemented";
// Bare argument names, used when that argument is null.
inline constexpr const char* SX9CurveNil = "Curve";
inline constexpr const char* SX9FieldIDNil = "FieldID";
inline constexpr const char* SX9SeqNil = "Seq";
// An element that should be an OCTET STRING or BIT STRING is something else.
inline constexpr const char* SX9UnexpectedObject = "Unexpected Object in X9 Parameters";
inline constexpr const char* SOnlyF2mPointWTauNaf =
    "Only AbstractF2mPoint can be used in WTauNafMultiplier";

// ---- Domain and key parameters ----
inline constexpr const char* SCurveNil = "Curve Cannot be Nil";
inline constexpr const char* SGNil = "G Cannot be Nil";
// %s names the value that was not initialised.
inline constexpr const char* SBigIntegerNotInitialized = "BigInteger Not Initialized \"%s\"";
inline constexpr const char* SScalarNil = "Scalar Cannot be Nil";
// For a scalar below 1 or at least the order n.
inline constexpr const char* SScalarInvalidRange = "Scalar is not in the Interval [1, n - 1]";
inline constexpr const char* SQNil = "Q Cannot be Nil";
inline constexpr const char* SQInfinity = "Point at Infinity \"Q\"";
inline constexpr const char* SQPointNotOnCurve = "Point Not on Curve \"Q\"";
inline constexpr const char* SRandomNil = "Random Class Instance Can't Be Nil";
inline constexpr const char* SStrengthNotPositive =
    "Strength Must Be Greater Than Zero But Was Given %d";
inline constexpr const char* SAlgorithmEmpty = "Algorithm Cannot be Empty";
inline constexpr const char* SParameterNil = "Parameter Cannot be Nil";
// %s takes the algorithm name.
inline constexpr const char* SUnrecognisedAlgorithm = "Unrecognised Algorithm: \" %s, \"Algorithm";
inline constexpr const char* SExpectedPublicKey = "Expected a Public Key \"publicParameter\"";
inline constexpr const char* SExpectedPrivateKey = "Expected a Private Key \"privateParameter\"";

}  // namespace TesselMessages
