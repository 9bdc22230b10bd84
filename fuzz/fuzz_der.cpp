// Fuzz target of the ASN.1 reader: any input either parses into one object or
// is refused with one of the reader's own refusals (a stream or ASN.1 error);
// a parsed object's DER form parses again into an object with the same DER
// form; an identifier's text encodes to the content bytes it was read from.
// The look-ups over a parsed object refuse only with an argument error. Any
// other exception (a null reference, an index out of range, an invalid cast)
// escapes and ends the run as a crash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "Crypto/Tessel/Tessel.Asn1Streams.h"
#include "Crypto/Tessel/Tessel.DerInteger.h"
#include "Crypto/Tessel/Tessel.DerSequence.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize) {
    const TBytes input(AData, AData + ASize);
    std::shared_ptr<IAsn1Object> object;
    try {
        object = TAsn1Object::FromByteArray(input);
    } catch (const EIOTesselException&) {  // the end-of-stream refusals included
        return 0;
    } catch (const EAsn1TesselException&) {
        return 0;
    }
    if (!object) {
        if (ASize != 0) std::abort();
        return 0;
    }
    const TBytes encoded = object->GetDerEncoded();
    if (encoded.empty()) std::abort();
    if (encoded.size() <= size_t(TAsn1InputStream::MaxInputLength)) {
        auto again = TAsn1Object::FromByteArray(encoded);
        if (!again || again->GetDerEncoded() != encoded) std::abort();
    }
    // An identifier's text gives back the content bytes it was read from.
    if (auto oid = std::dynamic_pointer_cast<IDerObjectIdentifier>(object)) {
        if (std::make_shared<TDerObjectIdentifier>(oid->Id())->GetBody() != oid->GetBody()) {
            std::abort();
        }
    }
    // The signature decoder's view: a sequence of integers.
    if (auto sequence = std::dynamic_pointer_cast<IAsn1Sequence>(object)) {
        for (int32_t i = 0; i < sequence->Count(); ++i) {
            if (auto integer = std::dynamic_pointer_cast<IDerInteger>(sequence->GetItem(i))) {
                (void)integer->Value();
                (void)integer->PositiveValue();
            }
        }
    }
    // The look-ups over tagged objects and the sequence parser.
    for (bool isExplicit : {false, true}) {
        try {
            if (auto sequence = TAsn1Sequence::GetInstance(object, isExplicit)) {
                auto parser = sequence->Parser();
                while (parser->ReadObject()) {
                }
            }
        } catch (const EArgumentTesselException&) {
        }
        try {
            if (auto integer = TDerInteger::GetInstance(object, isExplicit)) (void)integer->Value();
        } catch (const EArgumentTesselException&) {
        }
    }
    return 0;
}
