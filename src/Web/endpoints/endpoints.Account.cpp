/*
 * Each route checks the HTTP method, reads its inputs from the JSON body or the query, and calls
 * the matching AppCore method. Most of those calls return a space-separated reply, and the route
 * takes single words from it by zero-based index. The route then builds a JSON object and passes
 * it to Answer, which also sets the caller's event. Any check that fails throws before Answer
 * runs, so the event is set only on success.
 */
#include "Web/endpoints/endpoints.Account.h"

#include "App/App.Intf.h"
#include "Crypto/WordsPool.h"

TEndpointResponse TMainEndpoints::DoReg(const std::string& AReqID, TEvent* AEvent,
                                        THTTPCommandType AComType, const TParams&,
                                        const std::string&) {
    CheckMethod(AComType, {THTTPCommandType::hcPOST});
    // The phrase is drawn here and handed to AppCore, which fills the out-strings. The same phrase
    // is echoed back to the client as "seed_phrase".
    const std::string phrase = GenerateSeedPhrase();
    std::string pubKey, prKey, login, password, address, savingPath;
    const std::string reply =
        AppCore->DoReg(AReqID, phrase, pubKey, prKey, login, password, address, savingPath);
    // Word 2 of the reply becomes client_ID. If the reply has fewer than three words, ReplyWord
    // throws; if the word is not an integer, WordToInt64 throws EConvertError. In either case no
    // answer is built.
    const int64_t clientID = WordToInt64(ReplyWord(reply, 2));
    return Answer(AReqID, AEvent,
                  TJSONObjectWriter()
                      .AddInteger("client_ID", clientID)
                      .AddString("seed_phrase", phrase)
                      .AddString("login", login)
                      .AddString("password", password)
                      .AddString("address", address)
                      .AddString("private_key", prKey)
                      .AddString("public_key", pubKey)
                      .Text());
}

TEndpointResponse TMainEndpoints::DoAuth(const std::string& AReqID, TEvent* AEvent,
                                         THTTPCommandType AComType, const TParams&,
                                         const std::string& ABody) {
    CheckMethod(AComType, {THTTPCommandType::hcPOST});
    std::string login, password;
    {
        // The body is parsed inside its own block so the parsed JSON is released before the
        // AppCore call. String() throws EValidError when "login" or "password" is missing or is
        // not a JSON string.
        const TJSONBody body(ABody);
        login = body.String("login");
        password = body.String("password");
    }
    const std::string reply = AppCore->DoAuth(AReqID, login, password);
    // The account ID goes into the answer as a bare number: a word that is not one must not
    // put raw reply text into the JSON.
    const int64_t userID = WordToInt64(ReplyWord(reply, 4));
    // Index 4 is read before index 2, so a reply of fewer than five words fails before any answer
    // is built. For example, in a reply "a b KEY c 42", the session key is "KEY" and the user ID
    // is 42.
    const std::string sessionKey = ReplyWord(reply, 2);
    return Answer(AReqID, AEvent,
                  TJSONObjectWriter()
                      .AddInteger("user_id", userID)
                      .AddString("session_key", sessionKey)
                      .Text());
}

TEndpointResponse TMainEndpoints::DoRecoverKeys(const std::string&, TEvent* AEvent,
                                                THTTPCommandType AComType, const TParams&,
                                                const std::string& ABody) {
    CheckMethod(AComType, {THTTPCommandType::hcPOST});
    std::string phrase;
    {
        const TJSONBody body(ABody);
        // "seed_phrase" must be a JSON string; a number or null here throws EValidError.
        phrase = body.String("seed_phrase");
    }
    std::string pubKey, prKey;
    // No reply text is returned to check; the two keys come back only through the out-parameters.
    AppCore->DoRecoverKeys(phrase, pubKey, prKey);
    return Answer(
        std::string(), AEvent,
        TJSONObjectWriter().AddString("private_key", prKey).AddString("public_key", pubKey).Text());
}

TEndpointResponse TMainEndpoints::GetPublicKeyByAccID(const std::string& AReqID, TEvent* AEvent,
                                                      THTTPCommandType AComType,
                                                      const TParams& AParams, const std::string&) {
    CheckMethod(AComType, {THTTPCommandType::hcGET});
    // The ID is read as a 32-bit integer, so a missing user_id or one RequiredInteger cannot
    // convert throws EValidError before AppCore is asked.
    const int32_t userID = TParamList(AParams).RequiredInteger("user_id");
    const std::string reply = AppCore->GetPubKeyByID(AReqID, userID);
    return Answer(AReqID, AEvent,
                  TJSONObjectWriter().AddString("public_key", ReplyWord(reply, 2)).Text());
}

TEndpointResponse TMainEndpoints::GetPublicKeyBySessionKey(const std::string& AReqID,
                                                           TEvent* AEvent,
                                                           THTTPCommandType AComType,
                                                           const TParams& AParams,
                                                           const std::string&) {
    CheckMethod(AComType, {THTTPCommandType::hcGET});
    // Required rejects both a missing name and a present but empty value such as "session_key=".
    const std::string sessionKey = TParamList(AParams).Required("session_key");
    const std::string reply = AppCore->GetPubKeyBySessionKey(AReqID, sessionKey);
    return Answer(AReqID, AEvent,
                  TJSONObjectWriter().AddString("public_key", ReplyWord(reply, 2)).Text());
}
