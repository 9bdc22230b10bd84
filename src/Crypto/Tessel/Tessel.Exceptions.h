/*
 * Two separate exception trees, each built directly on std::runtime_error, so a handler for one
 * root never catches the other. Child classes add nothing but their type.
 */
#pragma once

// Exception families of the crypto code.
//
// ETesselException and its children are raised by the big-integer, curve,
// ASN.1/DER, digest adapter and random code; EMirelException and its children
// by the hash engines. Every raise carries a fixed English message taken from
// the message table (Crypto/Tessel/Tessel.Messages.h).

#include <stdexcept>
#include <string>

// Catching this by reference takes every Tessel child, EEndOfStreamTesselException included
// through EIOTesselException.
class ETesselException : public std::runtime_error {
public:
    explicit ETesselException(const std::string& AMessage);
};

// The using line gives the child the parent's explicit string constructor and nothing more; each
// child below does the same.
class EArgumentTesselException : public ETesselException {
    using ETesselException::ETesselException;
};
class EArgumentNilTesselException : public ETesselException {
    using ETesselException::ETesselException;
};
class EArgumentOutOfRangeTesselException : public ETesselException {
    using ETesselException::ETesselException;
};
class EArithmeticTesselException : public ETesselException {
    using ETesselException::ETesselException;
};
class EAsn1TesselException : public ETesselException {
    using ETesselException::ETesselException;
};
class EDataLengthTesselException : public ETesselException {
    using ETesselException::ETesselException;
};
class EFormatTesselException : public ETesselException {
    using ETesselException::ETesselException;
};
class EIndexOutOfRangeTesselException : public ETesselException {
    using ETesselException::ETesselException;
};
class EInvalidCastTesselException : public ETesselException {
    using ETesselException::ETesselException;
};
class EInvalidKeyTesselException : public ETesselException {
    using ETesselException::ETesselException;
};
class EInvalidOperationTesselException : public ETesselException {
    using ETesselException::ETesselException;
};
class EIOTesselException : public ETesselException {
    using ETesselException::ETesselException;
};
// The only two-level type here: a handler for EIOTesselException also catches end-of-stream
// failures.
class EEndOfStreamTesselException : public EIOTesselException {
    using EIOTesselException::EIOTesselException;
};
class ENotSupportedTesselException : public ETesselException {
    using ETesselException::ETesselException;
};
class ENullReferenceTesselException : public ETesselException {
    using ETesselException::ETesselException;
};
class EOSRandomTesselException : public ETesselException {
    using ETesselException::ETesselException;
};
class ESecurityUtilityTesselException : public ETesselException {
    using ETesselException::ETesselException;
};
class EStreamOverflowTesselException : public ETesselException {
    using ETesselException::ETesselException;
};

// Not related to ETesselException, so code that can hit both families needs two handlers, or one
// for std::runtime_error.
class EMirelException : public std::runtime_error {
public:
    explicit EMirelException(const std::string& AMessage);
};

// THash raises this for a buffer size of zero or less, and for a file path that is missing, is not
// a regular file or cannot be opened.
class EArgumentMirelException : public EMirelException {
    using EMirelException::EMirelException;
};
// TransformStream raises this for a null stream pointer.
class EArgumentNilMirelException : public EMirelException {
    using EMirelException::EMirelException;
};
// Raised for byte ranges outside their array and for stream reads past the end.
class EIndexOutOfRangeMirelException : public EMirelException {
    using EMirelException::EMirelException;
};
// Raised when a hash result is read as an integer of a different width.
class EInvalidOperationMirelException : public EMirelException {
    using EMirelException::EMirelException;
};
// THash::Clone raises this unless an engine overrides it.
class ENotImplementedMirelException : public EMirelException {
    using EMirelException::EMirelException;
};
