// The node routes: the local and the network block count and the program version.
#pragma once

#include "Web/endpoints/endpoints.Base.h"

class TNodeEndpoints : public TEndpointsBase {
public:
    // "/blockscountl": the records of the local coin chain; the central node is not asked.
    TEndpointResponse BlocksCountLocal(const std::string& AReqID, TEvent* AEvent,
                                       THTTPCommandType AComType, const TParams& AParams,
                                       const std::string& ABody);
    // "/blockscount": the network's count, word 2 of the central node's reply.
    TEndpointResponse BlocksCount(const std::string& AReqID, TEvent* AEvent,
                                  THTTPCommandType AComType, const TParams& AParams,
                                  const std::string& ABody);
    // "/version".
    TEndpointResponse Version(const std::string& AReqID, TEvent* AEvent, THTTPCommandType AComType,
                              const TParams& AParams, const std::string& ABody);
};
