// The pieces the endpoints are made of, without a server: amounts out (TJSONDecimal) and in
// (CountDecimals), dates, query parameters, JSON bodies, error answers and the masking of secrets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Web/endpoints/endpoints.Base.h"
#include "Web/endpoints/endpoints.Token.h"
#include "Web/server/server.HTTP.h"
#include "support/ExceptionMessage.h"

TEST(JSONDecimal, WritesAtMostItsDecimalsWithoutExponent) {
    struct TCase {
        double Value;
        int Decimals;
        const char* Text;
    } cases[] = {
        {2.5, 8, "2.5"},
        {10, 8, "10"},
        {0, 8, "0"},
        {-0.0, 8, "0"},
        {12.5, 2, "12.5"},
        {0.1 + 0.2, 8, "0.3"},  // binary noise beyond the decimals is not written
        {1.5e-7, 8, "0.00000015"},
        {1e-9, 8, "0"},
        {1e20, 8, "100000000000000000000"},  // no exponent, however large
        {-1.25, 2, "-1.25"},
        {21000000, 8, "21000000"},
        // Amounts of smallest units below 2^52 keep every digit.
        {4503599627370495.0 / 1e8, 8, "45035996.27370495"},
        {123456789012.34567, 5, "123456789012.34567"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TJSONDecimal(c.Value, c.Decimals).ToJSON(), c.Text) << c.Value;
    }
}

TEST(JSONDecimal, WholeNumbersKeepAllTheirDigits) {
    // Seventeen and more digits do not survive a double; the whole-number form never uses one.
    EXPECT_EQ(TJSONDecimal(int64_t{12345678901234567}, 8).ToJSON(), "12345678901234567");
    EXPECT_EQ(TJSONDecimal(INT64_MAX, 2).ToJSON(), "9223372036854775807");
    EXPECT_EQ(TJSONDecimal(int64_t{0}, 18).ToJSON(), "0");
}

TEST(JSONDecimal, StoredUnitsKeepEveryDigit) {
    struct TCase {
        int64_t Units;
        int UnitDecimals;
        int Decimals;
        const char* Text;
    } cases[] = {
        // Seventeen digits and more, which a double rounds.
        {12345678901234567, 8, 8, "123456789.01234567"},
        {12345678901234567, 18, 18, "0.012345678901234567"},
        {1234567890123456789, 18, 18, "1.234567890123456789"},
        {INT64_MAX, 18, 18, "9.223372036854775807"},
        {INT64_MIN, 2, 2, "-92233720368547758.08"},
        {-12345678901234567, 8, 8, "-123456789.01234567"},
        // Written as the double form writes ordinary amounts.
        {1250, 2, 2, "12.5"},
        {0, 8, 8, "0"},
        {100000000, 8, 8, "1"},
        {2100000000000000, 8, 8, "21000000"},
        {15, 8, 8, "0.00000015"},
        {-150, 2, 2, "-1.5"},
        {1, 8, 8, "0.00000001"},
        {7, 0, 8, "7"},
        {125, 2, 8, "1.25"},
        // More unit decimals than written ones: the last kept digit rounds half away from zero.
        {123456789, 10, 8, "0.01234568"},
        {5, 9, 8, "0.00000001"},
        {-5, 9, 8, "-0.00000001"},
        {4, 9, 8, "0"},
        {-4, 9, 8, "0"},
        {INT64_MAX, 18, 1, "9.2"},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(TJSONDecimal::FromUnits(c.Units, c.UnitDecimals, c.Decimals).ToJSON(), c.Text)
            << c.Units << " " << c.UnitDecimals << " " << c.Decimals;
    }
    // Amounts a double holds come out as the double form writes them.
    for (int64_t units : {int64_t{1}, int64_t{99}, int64_t{1250}, int64_t{4503599627370495},
                          int64_t{123456789}, int64_t{-700000000}}) {
        for (int decimals : {1, 2, 8, 12}) {
            EXPECT_EQ(TJSONDecimal::FromUnits(units, decimals, decimals).ToJSON(),
                      TJSONDecimal(static_cast<double>(units) / std::pow(10.0, decimals), decimals)
                          .ToJSON())
                << units << " " << decimals;
        }
    }
    // The decimals count is checked as for the other forms; the units' own may be 0 to 18.
    for (int decimals : {0, 19}) {
        EXPECT_EQ(MessageOf<Exception>([&] { TJSONDecimal::FromUnits(1, 8, decimals); }),
                  "Incorrect decimals count: " + std::to_string(decimals));
    }
    EXPECT_EQ(MessageOf<Exception>([&] { TJSONDecimal::FromUnits(1, 19, 8); }),
              "Incorrect decimals count: 19");
}

TEST(JSONDecimal, RefusesADecimalsCountOutsideOneToEighteen) {
    for (int decimals : {0, 19, -1}) {
        EXPECT_EQ(MessageOf<Exception>([&] {
                      TJSONDecimal(1.0, decimals);
                  }).rfind("Incorrect decimals count", 0),
                  0u)
            << decimals;
        EXPECT_EQ(MessageOf<Exception>([&] {
                      TJSONDecimal(int64_t{1}, decimals);
                  }).rfind("Incorrect decimals count", 0),
                  0u);
    }
    EXPECT_EQ(TJSONDecimal(1.0, 1).ToJSON(), "1");
    EXPECT_EQ(TJSONDecimal(1.0, 18).ToJSON(), "1");
}

TEST(CountDecimals, CountsFractionDigitsLessTheExponent) {
    struct TCase {
        const char* Text;
        int Count;
    } cases[] = {
        {"1", 0},
        {"1.5", 1},
        {"0.123456789", 9},
        {"1.5E-7", 8},
        {"1.5e-7", 8},
        {"1234.5E2", 0},
        {"1.10", 2},
        {"2,25", 2},
        {" 0.5 ", 1},
        {"1E-3", 3},
        {"1E+3", 0},
        {"0.00000001", 8},
        {"100", 0},
        {"-0.25", 2},
        // Exponents beyond 32 bits are as far beyond every count, never a conversion error.
        {"1e-99999999999", 2147483647},
        {"0e99999999999", 0},
        {"1.5E-000000000000000000007", 8},
    };
    for (const TCase& c : cases) EXPECT_EQ(CountDecimals(c.Text), c.Count) << c.Text;
    // An exponent that is not an integer is a conversion error.
    EXPECT_NE(MessageOf<EConvertError>([] { CountDecimals("1.5E-x"); }), kNoException);
}

TEST(DateTimeToUnixSeconds, TakesTheStoredTimeAsUTCRoundedToTheMillisecond) {
    EXPECT_EQ(DateTimeToUnixSeconds(25569.0), 0);
    EXPECT_EQ(DateTimeToUnixSeconds(25569.0 + 1.0), 86400);
    // 12:00:01 stored as a double lies a hair below the second; it must not lose it.
    EXPECT_EQ(DateTimeToUnixSeconds(45000.0 + (12 * 3600 + 1) / 86400.0),
              int64_t{(45000 - 25569) * 86400LL + 12 * 3600 + 1});
    EXPECT_EQ(DateTimeToUnixSeconds(25569.0 - 1.0), -86400);
}

TEST(DateTimeToUnixSeconds, AValueThatNamesNoTimeIsNull) {
    // The first and the last second the window shows, and values it shows as "invalid date".
    struct TCase {
        TDateTime Stored;
        const char* Json;
        const char* Why;
    };
    const TCase cases[] = {
        {-693593.0, "-62135596800", "0001-01-01 00:00:00"},
        {2958465.0 + 86399.0 / 86400.0, "253402300799", "9999-12-31 23:59:59"},
        {std::numeric_limits<double>::quiet_NaN(), "null", "not a number"},
        {std::numeric_limits<double>::infinity(), "null", "infinite"},
        {-std::numeric_limits<double>::infinity(), "null", "minus infinite"},
        {-693594.0, "null", "the year 0"},
        {2958466.0, "null", "the year 10000"},
        {1e300, "null", "far after"},
    };
    for (const TCase& c : cases) EXPECT_EQ(JSONDate(c.Stored), c.Json) << c.Why;
    EXPECT_FALSE(DateTimeToUnixSeconds(std::numeric_limits<double>::quiet_NaN()).has_value());
}

TEST(ParamList, NamesIgnoreCaseEmptyIsMissingAndTheSortedFirstWins) {
    const TParamList params({"USER_ID=7", "rows=", "skip=abc", "b=2", "B=1", "x=1=2"});
    EXPECT_EQ(params.Value("user_id"), "7");
    EXPECT_EQ(params.RequiredInteger("user_id"), 7);
    // The list is sorted without regard to case: "B=1" comes before "b=2".
    EXPECT_EQ(params.Value("b"), "1");
    EXPECT_EQ(params.Value("x"), "1=2");
    EXPECT_EQ(params.OptionalInteger("rows", 20), 20);
    EXPECT_EQ(MessageOf<EValidError>([&] { params.OptionalInteger("skip", 0); }),
              "request parameters error");
    EXPECT_EQ(MessageOf<EValidError>([&] { params.Required("rows"); }), "request parameters error");
    EXPECT_EQ(MessageOf<EValidError>([&] { params.Required("absent"); }),
              "request parameters error");
}

TEST(ParseQueryParams, DecodesNamesAndValuesOfTheRawTarget) {
    EXPECT_EQ(ParseQueryParams("/a?x=1&y=%41b+c&&flag&q=a%3Db"),
              (TParams{"x=1", "y=Ab c", "flag", "q=a=b"}));
    EXPECT_TRUE(ParseQueryParams("/a").empty());
    EXPECT_EQ(ParseQueryParams("/a?bad=%zz%4"), (TParams{"bad=%zz%4"}));
}

TEST(JSONBody, KeepsTheTextOfNumbersAndRefusesWhatIsNotAnObject) {
    const TJSONBody body(R"({"amount":1.5E-7,"n":12,"s":"x","neg":-3,"inner":{"amount":9.99}})");
    EXPECT_EQ(body.NumberText("amount"), "1.5E-7");
    EXPECT_EQ(body.NumberText("n"), "12");
    EXPECT_EQ(body.NumberText("neg"), "-3");
    EXPECT_EQ(body.NumberText("s"), "");
    EXPECT_EQ(body.Int64("n"), 12);
    EXPECT_EQ(body.Int32("neg"), -3);
    EXPECT_DOUBLE_EQ(body.Number("amount"), 1.5e-7);
    EXPECT_EQ(body.String("s"), "x");
    // A member of the wrong type counts as missing.
    EXPECT_EQ(MessageOf<EValidError>([&] { body.String("n"); }), "request parameters error");
    EXPECT_EQ(MessageOf<EValidError>([&] { body.Int64("amount"); }), "request parameters error");
    EXPECT_EQ(MessageOf<EValidError>([&] { body.Number("s"); }), "request parameters error");
    // An amount is the number's own digits; a member written twice is its last value.
    EXPECT_EQ(body.Amount("amount").Text(), "0.00000015");
    EXPECT_EQ(MessageOf<EValidError>([&] { body.Amount("s"); }), "request parameters error");
    EXPECT_EQ(TJSONBody(R"({"amount":0.1234567891234567891})").Amount("amount").Text(),
              "0.1234567891234567891");
    EXPECT_EQ(MessageOf<EValidError>(
                  [&] { TJSONBody(R"({"amount":1.5,"amount":"1.5"})").Amount("amount"); }),
              "request parameters error");
    EXPECT_EQ(TJSONBody(R"({"amount":"x","amount":2.5})").Amount("amount").Text(), "2.5");
    EXPECT_EQ(MessageOf<EValidError>([&] { TJSONBody(R"({"n":3000000000})").Int32("n"); }),
              "request parameters error");

    for (const char* text : {"", "{", "{\"a\":}", "nul", "{\"a\":1e400}", "\xff"}) {
        EXPECT_NE(MessageOf<EJSONParseException>([&] { TJSONBody{text}; }), kNoException) << text;
    }
    // Valid JSON that is not an object: no route can read members from it.
    for (const char* text : {"[1]", "1", "\"x\"", "null"}) {
        EXPECT_EQ(MessageOf<EJSONParseException>([&] { TJSONBody{text}; }),
                  "request body parsing error")
            << text;
    }
}

TEST(JSONBody, NestingDeeperThanSixtyFourLevelsIsAParseError) {
    // ALevels levels in all, the body's own object being the first: {"a":[[...]]} or
    // {"a":{"a":...}}, or arrays alone.
    auto nested = [](int ALevels, char AKind) {
        if (AKind == '[') return std::string(ALevels, '[') + std::string(ALevels, ']');
        std::string text = "{";
        for (int i = 1; i < ALevels; ++i) text += AKind == '{' ? R"("a":{)" : "";
        if (AKind == 'a')
            text += R"("a":)" + std::string(ALevels - 1, '[') + std::string(ALevels - 1, ']');
        if (AKind == '{') text += R"("a":0)";
        return text + std::string(AKind == '{' ? ALevels : 1, '}');
    };
    struct TCase {
        int Levels;
        char Kind;
        bool Read;
    } cases[] = {
        {64, 'a', true}, {65, 'a', false}, {64, '{', true},       {65, '{', false},
        {1, '{', true},  {65, '[', false}, {1000000, 'a', false},
    };
    for (const TCase& c : cases) {
        const std::string text = nested(c.Levels, c.Kind);
        SCOPED_TRACE(text.substr(0, 80));
        if (c.Read) {
            const TJSONBody body(text);
            EXPECT_EQ(TEndpointsBase::JSONObjectToStrings(body.Object()).size(), 1u);
        } else {
            EXPECT_EQ(MessageOf<EJSONParseException>([&] { TJSONBody{text}; }),
                      "request body parsing error");
        }
    }
}

TEST(JSONObjectToStrings, TurnsMembersIntoNameValueLines) {
    const auto object =
        nlohmann::ordered_json::parse(R"({"qrv_address":"0x12ab","n":5,"list":[1,2],"t":"a:b"})");
    EXPECT_EQ(TEndpointsBase::JSONObjectToStrings(object),
              (std::vector<std::string>{"qrv_address=0x12ab", "n=5", "list=1,2", "t=a=b"}));
}

TEST(ErrorAnswers, NamesAndCompactText) {
    const char* names[] = {"UNKNOWN_ERROR",
                           "UNKNOWN_REQUEST",
                           "NOT_SUPPORTED",
                           "SERVER_DID_NOT_RESPOND",
                           "VALIDATION_FAILED",
                           "ACCOUNT_ALREADY_EXISTS",
                           "AUTHORIZATION_FAILED",
                           "KEY_EXPIRED",
                           "ADDRESS_NOT_EXISTS",
                           "INSUFFICIENT_FUNDS",
                           "TOKEN_ALREADY_EXISTS",
                           "SAME_ADDRESSES",
                           "SMARTCONTRACT_NOT_EXISTS",
                           "NO_INFO_FOR_THIS_SMARTCONTRACT",
                           "VALIDATOR_DID_NOT_ANSWER",
                           "NO_INFO_FOR_THIS_ACCOUNT",
                           "LOADING_OF_BLOCKS_IS_NOT_FINISHED",
                           "INVALID_SIGN",
                           "TRANSACTION_IN_PROGRESS",
                           "OUTCOME_UNKNOWN"};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(ErrorCodeName(static_cast<TErrorCode>(i)), names[i]);
    EXPECT_EQ(ErrorCodeName(static_cast<TErrorCode>(20)), "");
    EXPECT_EQ(BuildErrorJson(TErrorCode::KEY_EXPIRED, "key \"x\" expired"),
              R"({"error":"KEY_EXPIRED","message":"key \"x\" expired"})");
}

TEST(SecretMasks, EverySpellingAndPlaceOfASecretIsMasked) {
    // Each text as it may arrive (a request line, what there was of a refused request, a body, an
    // answer) and as the log must show it: written by hand, not by the masking.
    struct TCase {
        std::string Text, Masked;
    } cases[] = {
        // Request lines however they are split: two blanks after the method, a tab, a leading
        // blank, a blank before "?", a blank the caller did not encode before the secret.
        {"GET  /keys/public/byskey?session_key=k1 HTTP/1.1",
         "GET  /keys/public/byskey?session_key=*** HTTP/1.1"},
        {"GET /keys/public/byskey?session_key=k2\tHTTP/1.1",
         "GET /keys/public/byskey?session_key=***"},
        {" GET /a?password=p3 HTTP/1.1", " GET /a?password=*** HTTP/1.1"},
        {"GET /a ?password=p4 HTTP/1.1", "GET /a ?password=*** HTTP/1.1"},
        {"GET /a?note=hello world&session_key=k5 HTTP/1.1",
         "GET /a?note=hello world&session_key=*** HTTP/1.1"},
        // Values with blanks run to the next "&" or the end.
        {"GET /keys/recover?seed_phrase=w1 w2 w3 HTTP/1.1",
         "GET /keys/recover?seed_phrase=*** HTTP/1.1"},
        {"GET /a?seed_phrase=w1 w2\tw3&x=1 HTTP/1.0", "GET /a?seed_phrase=***&x=1 HTTP/1.0"},
        {"GET /a?seed_phrase=w1 w2 w3", "GET /a?seed_phrase=***"},
        // Names in every spelling the endpoints take: case, "%XX", "=" as "%3D", repeats.
        {"GET /a?Session_Key=k6&x=1&PASSWORD=p6 HTTP/1.1",
         "GET /a?Session_Key=***&x=1&PASSWORD=*** HTTP/1.1"},
        {"GET /a?session%5Fkey=k7 HTTP/1.1", "GET /a?session%5Fkey=*** HTTP/1.1"},
        {"GET /a?%73EED%5fphrase%3Dw1%20w2 HTTP/1.1", "GET /a?sEED_phrase=*** HTTP/1.1"},
        {"GET /a?password=p8&password=p9&password=&x HTTP/1.1",
         "GET /a?password=***&password=***&password=***&x HTTP/1.1"},
        // JSON bodies and answers: blanks, escapes in the name, escaped quotes in the value, values
        // that are not strings, JSON inside a JSON string.
        {R"({"login":"a@b.c","password":"p10 with blanks"})",
         R"({"login":"a@b.c","password":"***"})"},
        {"{ \"password\" :\t\"p11\" , \"x\":1}", "{ \"password\" :\t\"***\" , \"x\":1}"},
        {R"({"pass\u0077ord":"p12","Private_Key":"k12"})",
         R"({"pass\u0077ord":"***","Private_Key":"***"})"},
        {R"({"password":"p13\"p13","x":1})", R"({"password":"***","x":1})"},
        {R"({"password":1234513,"seed_phrase":["w1 w2","w3"],"x":1})",
         R"({"password":***,"seed_phrase":***,"x":1})"},
        {R"({"message":"{\"session_key\":\"k14\"}"})",
         R"({"message":"{\"session_key\":\"***\"}"})"},
        // A name within another secret's value is looked at as well.
        {R"({"password":"p15\"session_key":"k15"})", R"({"password":"***":"***"})"},
        // What a refused request held: a header and a body behind carriage returns alone.
        {"POST /user/auth HTTP/1.1\rHost: 127.0.0.1\r\r{\"password\":\"p16\"}",
         "POST /user/auth HTTP/1.1\rHost: 127.0.0.1\r\r{\"password\":\"***\"}"},
        // Not secrets: left as they came.
        {"GET /coins/balances?qrv_address=0xab HTTP/1.1",
         "GET /coins/balances?qrv_address=0xab HTTP/1.1"},
        {"GET /a?passwords=1&session_key HTTP/1.1", "GET /a?passwords=1&session_key HTTP/1.1"},
        {R"({"public_key":"04ab","session":"s"})", R"({"public_key":"04ab","session":"s"})"},
    };
    for (const TCase& c : cases) EXPECT_EQ(MaskSecrets(c.Text), c.Masked) << c.Text;
}

TEST(SecretMasks, HideKeysPhrasesAndPasswordsInLogLines) {
    EXPECT_EQ(MaskSecrets("GET /keys/public/byskey?Session_Key=ipa123&x=1&password=p HTTP/1.1"),
              "GET /keys/public/byskey?Session_Key=***&x=1&password=*** HTTP/1.1");
    EXPECT_EQ(MaskSecrets("GET /version HTTP/1.1"), "GET /version HTTP/1.1");
    EXPECT_EQ(MaskSecrets("GET /a?session%5Fkey=s HTTP/1.1"), "GET /a?session%5Fkey=*** HTTP/1.1");
    EXPECT_EQ(
        MaskSecrets(
            R"({"client_ID":5,"seed_phrase":"a b","password":"1\"2","private_key":"ff","user_id":5,"session_key":"ipa"})"),
        R"({"client_ID":5,"seed_phrase":"***","password":"***","private_key":"***","user_id":5,"session_key":"***"})");
}

TEST(SecretMasks, TheLogHidesEverySecretTheEndpointsWouldRead) {
    // Whatever value an endpoint would read for a secret name is gone from the masked line; the
    // endpoints' own reading of the query is the model.
    const char* const targets[] = {
        "/a?session_key%3Dk1",
        "/a?SESSION%5FKEY=k2&x=1",
        "/a?%73ession_key=k3",
        "/a?Session_Key%3dk4%26y%3D2",
        "/a?password=p1&password=p2",
        "/a?x=1&private%5Fkey%3D%3Dk5&seed_phrase=w1+w2",
        "/a?seed_phrase%3Dw3%20w4&&session_key",
        "/a?session_key=&session_key=k6",
    };
    for (const char* target : targets) {
        const std::string line = std::string("GET ") + target + " HTTP/1.1";
        const std::string masked = MaskSecrets(line);
        SCOPED_TRACE(line + " -> " + masked);
        const TParamList params(ParseQueryParams(target));
        for (const char* name : {"session_key", "password", "private_key", "seed_phrase"}) {
            const std::string value = params.Value(name);
            if (value.empty()) continue;
            // The value as it may stand in the line: decoded, or as sent.
            EXPECT_EQ(masked.find(value), std::string::npos) << name;
            for (const TQueryPiece& piece : SplitQuery(line)) {
                if (piece.Line.find(value) == std::string::npos) continue;
                EXPECT_EQ(masked.find(line.substr(piece.Start, piece.End - piece.Start)),
                          std::string::npos)
                    << name;
            }
        }
        EXPECT_EQ(masked.rfind("GET /a?", 0), 0u);
        EXPECT_EQ(masked.size() - masked.rfind(" HTTP/1.1"), 9u);
    }
    // Pieces that are not secrets stay as they were sent.
    EXPECT_EQ(MaskSecrets("GET /a?x=1&private%5Fkey%3D%3Dk5&y=%41 HTTP/1.1"),
              "GET /a?x=1&private_key=***&y=%41 HTTP/1.1");
}
