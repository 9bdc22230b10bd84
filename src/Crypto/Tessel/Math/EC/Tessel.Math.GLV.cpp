/*
 * Builds the GLV objects declared in the header. The split parameters copy two checked two-value
 * vectors and two scalars. The type-B parameters bundle beta, lambda and a shared split. The
 * endomorphism turns beta into a field element of the given curve for an x-scaling point map, and
 * passes scalar splitting to TEndoUtilities with its split parameters.
 */
#include "Crypto/Tessel/Math/EC/Tessel.Math.GLV.h"

#include "Crypto/Tessel/Math/EC/Tessel.Math.ECMessages.h"
#include "Crypto/Tessel/Tessel.Exceptions.h"
#include "Crypto/Tessel/Tessel.Messages.h"

TScalarSplitParameters::TScalarSplitParameters(const std::vector<TBigInteger>& AV1,
                                               const std::vector<TBigInteger>& AV2,
                                               const TBigInteger& AG1, const TBigInteger& AG2,
                                               int32_t ABits)
    : Fbits(ABits) {
    // Both checks run before the [0] and [1] reads below. Those reads are only defined once each
    // vector has two entries. v1 is checked first, so when both are bad the error names v1.
    CheckVector(AV1, "v1");
    CheckVector(AV2, "v2");
    FV1A = AV1[0];
    FV1B = AV1[1];
    FV2A = AV2[0];
    FV2B = AV2[1];
    Fg1 = AG1;
    Fg2 = AG2;
}

void TScalarSplitParameters::CheckVector(const std::vector<TBigInteger>& AV, const char* AName) {
    if (AV.size() != 2 || !AV[0].GetIsInitialized() || !AV[1].GetIsInitialized()) {
        throw EArgumentTesselException(TesselFormat(TesselMessages::SVectorTwoValues, AName));
    }
}

TGlvTypeBParameters::TGlvTypeBParameters(const TBigInteger& ABeta, const TBigInteger& ALambda,
                                         std::shared_ptr<const TScalarSplitParameters> ASplitParams)
    : Fbeta(ABeta), Flambda(ALambda), FsplitParams(std::move(ASplitParams)) {}

TScaleXPointMap::TScaleXPointMap(IECFieldElementPtr AScale) : Fscale(std::move(AScale)) {}

IECPoint TScaleXPointMap::Map(const IECPoint& AP) { return AP->ScaleX(Fscale); }

TGlvTypeBEndomorphism::TGlvTypeBEndomorphism(TECCurve& ACurve,
                                             std::shared_ptr<const TGlvTypeBParameters> AParameters)
    : Fparameters(std::move(AParameters)),
      FpointMap(std::make_shared<TScaleXPointMap>(ACurve.FromBigInteger(Fparameters->Beta()))) {}

std::array<TBigInteger, 2> TGlvTypeBEndomorphism::DecomposeScalar(const TBigInteger& AK) const {
    return TEndoUtilities::DecomposeScalar(*Fparameters->SplitParams(), AK);
}
