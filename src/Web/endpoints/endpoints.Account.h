// The account routes: registration, log-in, key recovery and the public-key look-ups.
#pragma once

#include "Web/endpoints/endpoints.Base.h"

class TMainEndpoints : public TEndpointsBase {
public:
    // "/user/registration": a new account from a freshly drawn phrase; the body is never read.
    TEndpointResponse DoReg(const std::string& AReqID, TEvent* AEvent, THTTPCommandType AComType,
                            const TParams& AParams, const std::string& ABody);
    // "/user/auth": body "login", "password".
    TEndpointResponse DoAuth(const std::string& AReqID, TEvent* AEvent, THTTPCommandType AComType,
                             const TParams& AParams, const std::string& ABody);
    // "/keys/recover": body "seed_phrase"; nothing is sent anywhere. Its answer carries no
    // request ID.
    TEndpointResponse DoRecoverKeys(const std::string& AReqID, TEvent* AEvent,
                                    THTTPCommandType AComType, const TParams& AParams,
                                    const std::string& ABody);
    // "/keys/public/byuserid": query "user_id".
    TEndpointResponse GetPublicKeyByAccID(const std::string& AReqID, TEvent* AEvent,
                                          THTTPCommandType AComType, const TParams& AParams,
                                          const std::string& ABody);
    // "/keys/public/byskey": query "session_key".
    TEndpointResponse GetPublicKeyBySessionKey(const std::string& AReqID, TEvent* AEvent,
                                               THTTPCommandType AComType, const TParams& AParams,
                                               const std::string& ABody);
};
