#include "Web/endpoints/endpoints.Token.h"

#include <charconv>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "App/App.Intf.h"

namespace {

constexpr int32_t kDefaultRows = 20;
constexpr int32_t kDefaultSkip = 0;
constexpr int kCoinDecimals = 8;

void CheckDecimalsCount(int ADecimals) {
    if (ADecimals < 1 || ADecimals > 18)
        throw Exception("Incorrect decimals count: " + std::to_string(ADecimals));
}

// The decimals of a stored registration, when amounts can be written with them. Registrations
// with other decimals are refused when they arrive, but one stored before (or a token whose
// registration has not arrived yet, 0 here) must fail the answers of its own coin or token only,
// and say so, rather than as an unknown error.
int UsableDecimals(int ADecimals) {
    if (ADecimals < 1 || ADecimals > 18) throw ENoInfoForThisSmartError();
    return ADecimals;
}

std::string ExplorerRows(const std::vector<TExplorerTransactionUnits>& ARows) {
    std::vector<std::string> items;
    items.reserve(ARows.size());
    for (const TExplorerTransactionUnits& item : ARows) {
        const TExplorerTransactionInfo& row = item.Row;
        UsableDecimals(row.FloatSize);
        items.push_back(
            TJSONObjectWriter()
                .AddRaw("date", JSONDate(row.DateTime))
                .AddInteger("block", row.BlockNum)
                .AddString("address_from", row.TransFrom)
                .AddString("address_to", row.TransTo)
                .AddString("hash", row.Hash)
                .AddRaw("amount",
                        TJSONDecimal::FromUnits(item.Units, item.FloatSize, row.FloatSize).ToJSON())
                .AddRaw("fee", TJSONDecimal(0.0, row.FloatSize).ToJSON())
                .Text());
    }
    return JSONArray(items);
}

std::string BalanceAnswer(int64_t AUnits, uint8_t ADecimals) {
    const int decimals = UsableDecimals(ADecimals);
    return TJSONObjectWriter()
        .AddRaw("balance", TJSONDecimal::FromUnits(AUnits, decimals, decimals).ToJSON())
        .Text();
}

// The first key of each token ID from AFirst to AFirst + ACount - 1, in one pass over AKeys.
std::map<Integer, TCSmartKey> KeysByID(const std::vector<TCSmartKey>& AKeys, Int64 AFirst,
                                       size_t ACount) {
    std::map<Integer, TCSmartKey> keys;
    const Int64 last = AFirst + static_cast<Int64>(ACount);
    for (const TCSmartKey& key : AKeys)
        if (IsTokenID(key.SmartID()) && key.SmartID() >= AFirst && key.SmartID() < last)
            keys.emplace(key.SmartID(), key);
    return keys;
}

// The answer of a route that gives a token's address. An address that another token's record
// gives too is marked: sent to, it names either token, so transfers by it are refused.
std::string AddressAnswer(const std::string& AAddress) {
    TJSONObjectWriter answer;
    answer.AddString("smart_address", AAddress);
    if (TTokenAddressIndex(AppCore->GetAllSmartKeyBlocks()).IsSharedAddress(AAddress))
        answer.AddBoolean("address_shared", true);
    return answer.Text();
}

// Whether trimming changed the stored ticker of token ATokenID into the coin's or into one that
// names another token: listed so, it would pass for that one. AStored: the registration's ticker
// as stored.
bool TrimmedIntoAnother(Integer ATokenID, const std::string& AStored, const std::string& ATrimmed) {
    if (ATrimmed == AStored) return false;
    if (ATrimmed == "QRV") return true;
    TCSmartKey named;
    return TryGetNamedToken(*AppCore, ATrimmed, named, TTokenName::Ticker) &&
           named.SmartID() != ATokenID;
}

std::string FeeZero() {
    return TJSONObjectWriter().AddRaw("fee", TJSONDecimal(0.0, kCoinDecimals).ToJSON()).Text();
}

}  // namespace

// ---- amounts ----------------------------------------------------------------

TJSONDecimal::TJSONDecimal(double AValue, int ADecimals) {
    CheckDecimalsCount(ADecimals);
    if (!std::isfinite(AValue)) throw Exception("Invalid amount value");
    // Fixed notation never uses an exponent, whatever the magnitude.
    char buffer[400];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, AValue, std::chars_format::fixed, ADecimals);
    if (ec != std::errc()) throw Exception("Invalid amount value");
    std::string text(buffer, end);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (text == "-0") text = "0";
    FText = text;
}

TJSONDecimal::TJSONDecimal(int64_t AWhole, int ADecimals) {
    CheckDecimalsCount(ADecimals);
    FText = std::to_string(AWhole);
}

TJSONDecimal TJSONDecimal::FromUnits(int64_t AUnits, int AUnitDecimals, int ADecimals) {
    CheckDecimalsCount(ADecimals);
    if (AUnitDecimals < 0 || AUnitDecimals > 18)
        throw Exception("Incorrect decimals count: " + std::to_string(AUnitDecimals));
    const bool negative = AUnits < 0;
    // The magnitude in unsigned arithmetic, so INT64_MIN has one too.
    uint64_t magnitude =
        negative ? 0 - static_cast<uint64_t>(AUnits) : static_cast<uint64_t>(AUnits);
    int scale = AUnitDecimals;
    if (scale > ADecimals) {
        uint64_t divisor = 1;
        for (int i = ADecimals; i < scale; ++i) divisor *= 10;
        const uint64_t rest = magnitude % divisor;
        magnitude /= divisor;
        if (rest >= divisor - rest) ++magnitude;  // half away from zero
        scale = ADecimals;
    }
    std::string text = std::to_string(magnitude);
    if (scale > 0) {
        const size_t digits = static_cast<size_t>(scale);
        if (text.size() <= digits) text.insert(0, digits + 1 - text.size(), '0');
        text.insert(text.size() - digits, 1, '.');
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    TJSONDecimal result;
    result.FText = (negative && text != "0") ? "-" + text : text;
    return result;
}

int CountDecimals(const std::string& AText) {
    std::string text = UpperCase(TrimSpaces(AText));
    for (char& c : text)
        if (c == ',') c = '.';
    int64_t exponent = 0;
    const size_t e = text.find('E');
    if (e != std::string::npos) {
        // An exponent that is an integer of any size counts: beyond a 32-bit one it is as far
        // beyond every count of decimals ("1e-99999999999" has too many, "0e99999999999" none).
        const std::string written = text.substr(e + 1);
        const bool negative = !written.empty() && written[0] == '-';
        const size_t first = !written.empty() && (written[0] == '-' || written[0] == '+') ? 1 : 0;
        if (first == written.size() ||
            written.find_first_not_of("0123456789", first) != std::string::npos)
            StrToInt(written);  // not an integer: the conversion's own error
        for (size_t i = first; i < written.size(); ++i)
            exponent = std::min<int64_t>(INT32_MAX, exponent * 10 + (written[i] - '0'));
        if (negative) exponent = -exponent;
        text.resize(e);
    }
    const size_t point = text.find('.');
    const int64_t digits =
        point == std::string::npos ? 0 : static_cast<int64_t>(text.size() - point - 1);
    const int64_t result = digits - exponent;
    return result < 0 ? 0 : static_cast<int>(std::min<int64_t>(result, INT32_MAX));
}

// ---- coins ------------------------------------------------------------------

TEndpointResponse TTokenEndpoints::DoCoinTransfer(const std::string& AReqID, TEvent* AEvent,
                                                  THTTPCommandType AComType, const TParams&,
                                                  const std::string& ABody) {
    CheckMethod(AComType, {THTTPCommandType::hcPOST});
    std::string sessionKey, to, amountText;
    TDecimalAmount amount;
    {
        const TJSONBody body(ABody);
        sessionKey = body.String("session_key");
        to = body.String("to");
        amount = body.Amount("amount");
        amountText = body.NumberText("amount");
    }
    if (CountDecimals(amountText) > kCoinDecimals) throw EValidError("too much decimals");
    const std::string reply = AppCore->DoQRVTransfer(AReqID, sessionKey, to, amount);
    return Answer(AReqID, AEvent,
                  TJSONObjectWriter().AddString("hash", LowerCase(ReplyWord(reply, 3))).Text());
}

TEndpointResponse TTokenEndpoints::GetCoinTransferFee(const std::string& AReqID, TEvent* AEvent,
                                                      THTTPCommandType AComType, const TParams&,
                                                      const std::string&) {
    CheckMethod(AComType, {THTTPCommandType::hcGET});
    return Answer(AReqID, AEvent, FeeZero());
}

TEndpointResponse TTokenEndpoints::GetCoinsBalances(const std::string& AReqID, TEvent* AEvent,
                                                    THTTPCommandType AComType,
                                                    const TParams& AParams,
                                                    const std::string& ABody) {
    CheckMethod(AComType, {THTTPCommandType::hcGET, THTTPCommandType::hcPOST});
    TParams params = AParams;
    if (AComType == THTTPCommandType::hcPOST) {
        const TJSONBody body(ABody);
        for (std::string& line : JSONObjectToStrings(body.Object())) params.push_back(line);
    }
    const std::string address = TParamList(params).Required("qrv_address");
    uint8_t unitDecimals = 0;
    const int64_t balance = AppCore->GetQRVBalanceUnits(address, unitDecimals);
    return Answer(
        AReqID, AEvent,
        TJSONObjectWriter()
            .AddRaw("qrv_balance",
                    TJSONDecimal::FromUnits(balance, UsableDecimals(unitDecimals), kCoinDecimals)
                        .ToJSON())
            .Text());
}

TEndpointResponse TTokenEndpoints::GetCoinsTransferHistory(const std::string& AReqID,
                                                           TEvent* AEvent,
                                                           THTTPCommandType AComType,
                                                           const TParams& AParams,
                                                           const std::string&) {
    CheckMethod(AComType, {THTTPCommandType::hcGET});
    const TParamList params(AParams);
    const int32_t rows = params.OptionalInteger("rows", kDefaultRows);
    const int32_t skip = params.OptionalInteger("skip", kDefaultSkip);
    const auto transactions = AppCore->GetQRVTransactionsUnits(skip, rows, false);
    return Answer(AReqID, AEvent,
                  TJSONObjectWriter().AddRaw("transactions", ExplorerRows(transactions)).Text());
}

TEndpointResponse TTokenEndpoints::GetCoinsTransferHistoryUser(const std::string& AReqID,
                                                               TEvent* AEvent,
                                                               THTTPCommandType AComType,
                                                               const TParams& AParams,
                                                               const std::string&) {
    CheckMethod(AComType, {THTTPCommandType::hcGET});
    const TParamList params(AParams);
    const int32_t userID = params.RequiredInteger("user_id");
    const int32_t rows = params.OptionalInteger("rows", kDefaultRows);
    const int32_t skip = params.OptionalInteger("skip", kDefaultSkip);
    const auto transactions = AppCore->GetQRVUserLastTransactionsUnits(userID, skip, rows);
    std::vector<std::string> items;
    items.reserve(transactions.size());
    for (const THistoryTransactionUnits& item : transactions) {
        const THistoryTransactionInfo& row = item.Row;
        items.push_back(
            TJSONObjectWriter()
                .AddRaw("date", JSONDate(row.DateTime))
                .AddInteger("block", row.BlockNum)
                .AddString("address", row.Address)
                .AddBoolean("incoming", row.Incom)
                .AddString("hash", row.Hash)
                .AddRaw("amount",
                        TJSONDecimal::FromUnits(item.Units, item.FloatSize, kCoinDecimals).ToJSON())
                .AddRaw("fee", TJSONDecimal(0.0, kCoinDecimals).ToJSON())
                .Text());
    }
    return Answer(AReqID, AEvent,
                  TJSONObjectWriter().AddRaw("transactions", JSONArray(items)).Text());
}

// ---- tokens -----------------------------------------------------------------

TEndpointResponse TTokenEndpoints::Tokens(const std::string& AReqID, TEvent* AEvent,
                                          THTTPCommandType AComType, const TParams& AParams,
                                          const std::string& ABody) {
    TEndpointResponse answer;
    if (AComType == THTTPCommandType::hcGET)
        answer = ListTokens(AReqID, nullptr, AComType, AParams, ABody);
    else if (AComType == THTTPCommandType::hcPOST)
        answer = CreateToken(AReqID, nullptr, AComType, AParams, ABody);
    else
        throw ENotSupportedError("method not supported");
    if (AEvent) AEvent->SetEvent();
    return answer;
}

TEndpointResponse TTokenEndpoints::ListTokens(const std::string& AReqID, TEvent* AEvent,
                                              THTTPCommandType AComType, const TParams& AParams,
                                              const std::string&) {
    CheckMethod(AComType, {THTTPCommandType::hcGET});
    const TParamList params(AParams);
    const int32_t rows = params.OptionalInteger("rows", kDefaultRows);
    const int32_t skip = params.OptionalInteger("skip", kDefaultSkip);
    std::vector<std::string> items;
    const std::vector<TTokenICODat> registrations = AppCore->GetTokensICOs(skip, rows);
    // Registration i of the page is the record skip + 2 + i of the registrations: the token whose
    // ID that is. Its key is found by the ID, never by the ticker, which another token may share.
    // Counted in 64 bits: a skip near the largest 32-bit integer passes it.
    Int64 id = static_cast<Int64>(skip) + 2;
    const std::vector<TCSmartKey> allKeys = AppCore->GetAllSmartKeyBlocks();
    const std::map<Integer, TCSmartKey> keys = KeysByID(allKeys, id, registrations.size());
    const std::set<Integer> shared = TTokenAddressIndex(allKeys).SharedTokens();
    for (const TTokenICODat& ico : registrations) {
        const std::string ticker = TrimSpaces(ico.Abreviature());
        const auto found = keys.find(static_cast<Integer>(id++));
        // A registration without a key is left out; the next page still starts at skip + rows.
        if (found == keys.end()) continue;
        const TCSmartKey& key = found->second;
        // So is one whose decimals no amount can be written with: the others are listed, and
        // the token's own routes say what is wrong. And one whose ticker trimmed would read as
        // the coin's or another token's (" QRV"): its routes by address still answer.
        if (!ico.HasUsableFloatSize() ||
            TrimmedIntoAnother(key.SmartID(), ico.Abreviature(), ticker))
            continue;
        TJSONObjectWriter item;
        item.AddInteger("id", key.SmartID())
            .AddInteger("owner_id", ico.OwnerID())
            .AddString("name", ico.ShortName())
            .AddRaw("date", JSONDate(ico.RegDate()))
            .AddString("ticker", ticker)
            .AddRaw("amount", TJSONDecimal(ico.TockenCount(), ico.FloatSize()).ToJSON())
            .AddInteger("decimals", ico.FloatSize())
            .AddString("info", ico.FullName())
            .AddString("address", key.key1());
        if (shared.count(key.SmartID()) != 0) item.AddBoolean("address_shared", true);
        items.push_back(item.Text());
    }
    return Answer(AReqID, AEvent, TJSONObjectWriter().AddRaw("tokens", JSONArray(items)).Text());
}

TEndpointResponse TTokenEndpoints::CreateToken(const std::string& AReqID, TEvent* AEvent,
                                               THTTPCommandType AComType, const TParams&,
                                               const std::string& ABody) {
    CheckMethod(AComType, {THTTPCommandType::hcPOST});
    std::string sessionKey, fullName, shortName, ticker;
    int64_t amount = 0;
    int32_t decimals = 0;
    {
        const TJSONBody body(ABody);
        sessionKey = body.String("session_key");
        fullName = body.String("full_name");
        shortName = body.String("short_name");
        ticker = body.String("ticker");
        amount = body.Int64("token_amount");
        decimals = body.Int32("decimals");
    }
    const std::string reply = AppCore->DoNewToken(AReqID, sessionKey, fullName, shortName,
                                                  UpperCase(ticker), amount, decimals);
    const std::string hash = ReplyWord(reply, 2);
    const int64_t smartID = WordToInt64(ReplyWord(reply, 3));
    return Answer(AReqID, AEvent,
                  TJSONObjectWriter()
                      .AddString("transaction_hash", hash)
                      .AddInteger("smartcontract_ID", smartID)
                      .Text());
}

TEndpointResponse TTokenEndpoints::GetNewTokenFee(const std::string& AReqID, TEvent* AEvent,
                                                  THTTPCommandType AComType, const TParams& AParams,
                                                  const std::string&) {
    CheckMethod(AComType, {THTTPCommandType::hcGET});
    const TParamList params(AParams);
    // A value that is not an integer of its size is the caller's parameter that cannot be read,
    // as on every other route: never an unknown error.
    const int32_t decimals = params.RequiredInteger("decimals");
    const int64_t amount = params.RequiredInt64("token_amount");
    const Integer fee = AppCore->GetNewTokenFee(amount, decimals);
    return Answer(AReqID, AEvent,
                  TJSONObjectWriter()
                      .AddRaw("fee", TJSONDecimal(static_cast<int64_t>(fee), decimals).ToJSON())
                      .Text());
}

TEndpointResponse TTokenEndpoints::DoTokenTransfer(const std::string& AReqID, TEvent* AEvent,
                                                   THTTPCommandType AComType, const TParams&,
                                                   const std::string& ABody) {
    CheckMethod(AComType, {THTTPCommandType::hcPOST});
    std::string from, to, smartAddress, amountText, privateKey, publicKey;
    TDecimalAmount amount;
    {
        const TJSONBody body(ABody);
        from = body.String("from");
        to = body.String("to");
        smartAddress = body.String("smart_address");
        amount = body.Amount("amount");
        amountText = body.NumberText("amount");
        privateKey = body.String("private_key");
        publicKey = body.String("public_key");
    }
    {
        // A token without a registration is left to the core, which refuses it as unknown. The
        // amount text carries 8 decimals at most whatever the token has: a token of 18 decimals
        // is sent no finer than that, and a finer amount is refused rather than rounded.
        TCSmartKey key;
        TTokenICODat ico;
        if (TryGetNamedToken(*AppCore, smartAddress, key, TTokenName::Address) &&
            AppCore->TryGetTokenICOByID(key.SmartID(), ico) &&
            CountDecimals(amountText) >
                std::min(UsableDecimals(ico.FloatSize()), TDecimalAmount::kTextDecimals))
            throw EValidError("too much decimals");
    }
    const std::string reply =
        AppCore->DoTokenTransfer(AReqID, from, to, smartAddress, amount, privateKey, publicKey);
    return Answer(AReqID, AEvent,
                  TJSONObjectWriter().AddString("hash", LowerCase(ReplyWord(reply, 3))).Text());
}

TEndpointResponse TTokenEndpoints::GetTokenTransferFee(const std::string& AReqID, TEvent* AEvent,
                                                       THTTPCommandType AComType, const TParams&,
                                                       const std::string&) {
    CheckMethod(AComType, {THTTPCommandType::hcGET});
    return Answer(AReqID, AEvent, FeeZero());
}

TEndpointResponse TTokenEndpoints::GetTokenBalanceWithAddress(const std::string& AReqID,
                                                              TEvent* AEvent,
                                                              THTTPCommandType AComType,
                                                              const TParams& AParams,
                                                              const std::string&) {
    CheckMethod(AComType, {THTTPCommandType::hcGET});
    const TParamList params(AParams);
    const std::string smartAddress = params.Required("smart_address");
    const std::string address = params.Required("qrv_address");
    uint8_t decimals = 0;
    const int64_t balance =
        AppCore->GetTokenBalanceUnitsWithTokenAddress(address, smartAddress, decimals);
    return Answer(AReqID, AEvent, BalanceAnswer(balance, decimals));
}

TEndpointResponse TTokenEndpoints::GetTokenBalanceWithTicker(const std::string& AReqID,
                                                             TEvent* AEvent,
                                                             THTTPCommandType AComType,
                                                             const TParams& AParams,
                                                             const std::string&) {
    CheckMethod(AComType, {THTTPCommandType::hcGET});
    const TParamList params(AParams);
    const std::string ticker = params.Required("ticker");
    const std::string address = params.Required("qrv_address");
    uint8_t decimals = 0;
    const int64_t balance =
        AppCore->GetTokenBalanceUnitsWithTicker(address, UpperCase(ticker), decimals);
    return Answer(AReqID, AEvent, BalanceAnswer(balance, decimals));
}

TEndpointResponse TTokenEndpoints::GetTokensTransferHistory(const std::string& AReqID,
                                                            TEvent* AEvent,
                                                            THTTPCommandType AComType,
                                                            const TParams& AParams,
                                                            const std::string&) {
    CheckMethod(AComType, {THTTPCommandType::hcGET});
    const TParamList params(AParams);
    const std::string ticker = UpperCase(params.Value("ticker"));
    if (ticker.empty()) throw EValidError(kParamsErrorMessage);
    const int32_t rows = params.OptionalInteger("rows", kDefaultRows);
    const int32_t skip = params.OptionalInteger("skip", kDefaultSkip);
    // The token whose registration has the ticker, as "/tokens" lists it; a record naming no
    // token is never found.
    TCSmartKey key;
    if (!TryGetNamedToken(*AppCore, ticker, key, TTokenName::Ticker)) {
        // A node's registry record that claims the ticker under an ID no token can have (below
        // 0) is not the caller's fault: answered as before, with no information for it.
        if (AppCore->TryGetSmartKey(ticker, key) && key.SmartID() < 0)
            throw ENoInfoForThisSmartError();
        throw ESmartNotExistsError();
    }
    const auto transactions = AppCore->GetTokenTransactionsUnits(key.SmartID(), skip, rows, false);
    return Answer(AReqID, AEvent,
                  TJSONObjectWriter()
                      .AddString("ticker", ticker)
                      .AddRaw("transactions", ExplorerRows(transactions))
                      .Text());
}

TEndpointResponse TTokenEndpoints::GetAddressByID(const std::string& AReqID, TEvent* AEvent,
                                                  THTTPCommandType AComType, const TParams& AParams,
                                                  const std::string&) {
    CheckMethod(AComType, {THTTPCommandType::hcGET});
    const int32_t id = TParamList(AParams).RequiredInteger("smart_id");
    return Answer(AReqID, AEvent, AddressAnswer(AppCore->GetTokenAddress(id)));
}

TEndpointResponse TTokenEndpoints::GetAddressByTicker(const std::string& AReqID, TEvent* AEvent,
                                                      THTTPCommandType AComType,
                                                      const TParams& AParams, const std::string&) {
    CheckMethod(AComType, {THTTPCommandType::hcGET});
    const std::string ticker = TParamList(AParams).Required("ticker");
    return Answer(AReqID, AEvent, AddressAnswer(AppCore->GetTokenAddress(ticker)));
}
