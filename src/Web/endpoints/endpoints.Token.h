// The coin and token routes: transfers and their fees, balances, histories, the token list and
// token creation, and the look-up of a token's smart-contract address. Also the number form in
// which the API writes every amount (TJSONDecimal) and the count of fraction digits of an amount
// sent by a client (CountDecimals).
#pragma once

#include <cstdint>
#include <string>

#include "Blockchain/Blockchain.BaseTypes.h"
#include "Web/endpoints/endpoints.Base.h"

// A JSON number with a ready-made text: at most the given count of fraction digits, trailing
// zeros and a bare decimal point dropped, "." as separator, never an exponent or a thousands
// separator. So 2.5 with 8 decimals is 2.5, 10 is 10 and 0 is 0.
class TJSONDecimal {
public:
    // ADecimals must lie within 1 to 18; otherwise raises Exception "Incorrect decimals count".
    // The text is the value's own binary value rounded to ADecimals digits, so an amount that came
    // from an integer of smallest units below 2^52 is written with exactly its digits (amounts the
    // API answers are written with FromUnits, from the stored integer).
    TJSONDecimal(double AValue, int ADecimals);
    // A whole number, written with all its digits.
    TJSONDecimal(int64_t AWhole, int ADecimals);
    // An amount stored as AUnits smallest units of AUnitDecimals decimals (0 to 18), written digit
    // for digit with at most ADecimals fraction digits: where the units carry more, the last kept
    // digit is rounded half away from zero. So 12345678901234567 units of 8 decimals are
    // 123456789.01234567, which no double holds.
    static TJSONDecimal FromUnits(int64_t AUnits, int AUnitDecimals, int ADecimals);
    // The text as it stands in the JSON answer (no quotes).
    const std::string& ToJSON() const { return FText; }

private:
    TJSONDecimal() = default;
    std::string FText;
};

// The number of fraction digits that an amount's text carries, never below 0: the digits after
// the first "." or "," less the exponent after "E" (either case). So 1.5E-7 counts 8 and 1234.5E2
// counts 0. An exponent that is not an integer raises EConvertError.
int CountDecimals(const std::string& AText);

class TTokenEndpoints : public TEndpointsBase {
public:
#define ZORVIK_ENDPOINT(Name)                                                                    \
    TEndpointResponse Name(const std::string& AReqID, TEvent* AEvent, THTTPCommandType AComType, \
                           const TParams& AParams, const std::string& ABody)
    ZORVIK_ENDPOINT(Tokens);  // GET: ListTokens, POST: CreateToken
    ZORVIK_ENDPOINT(ListTokens);
    ZORVIK_ENDPOINT(CreateToken);
    ZORVIK_ENDPOINT(GetNewTokenFee);
    ZORVIK_ENDPOINT(DoTokenTransfer);
    ZORVIK_ENDPOINT(GetTokenTransferFee);
    ZORVIK_ENDPOINT(DoCoinTransfer);
    ZORVIK_ENDPOINT(GetCoinTransferFee);
    ZORVIK_ENDPOINT(GetCoinsBalances);
    ZORVIK_ENDPOINT(GetCoinsTransferHistory);
    ZORVIK_ENDPOINT(GetCoinsTransferHistoryUser);
    ZORVIK_ENDPOINT(GetTokenBalanceWithAddress);
    ZORVIK_ENDPOINT(GetTokenBalanceWithTicker);
    ZORVIK_ENDPOINT(GetTokensTransferHistory);
    ZORVIK_ENDPOINT(GetAddressByID);
    ZORVIK_ENDPOINT(GetAddressByTicker);
#undef ZORVIK_ENDPOINT
};
