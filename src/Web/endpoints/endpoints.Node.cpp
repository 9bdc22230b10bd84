#include "Web/endpoints/endpoints.Node.h"

#include "App/App.Intf.h"

TEndpointResponse TNodeEndpoints::BlocksCountLocal(const std::string& AReqID, TEvent* AEvent,
                                                   THTTPCommandType AComType, const TParams&,
                                                   const std::string&) {
    CheckMethod(AComType, {THTTPCommandType::hcGET});
    const Integer count = AppCore->GetQRVChainBlocksCount();
    return Answer(AReqID, AEvent, TJSONObjectWriter().AddInteger("blocksCount", count).Text());
}

TEndpointResponse TNodeEndpoints::BlocksCount(const std::string& AReqID, TEvent* AEvent,
                                              THTTPCommandType AComType, const TParams&,
                                              const std::string&) {
    CheckMethod(AComType, {THTTPCommandType::hcGET});
    const std::string reply = AppCore->GetQRVBlocksTotalCount(AReqID);
    const int32_t count = WordToInt32(ReplyWord(reply, 2));
    return Answer(AReqID, AEvent, TJSONObjectWriter().AddInteger("blocksCount", count).Text());
}

TEndpointResponse TNodeEndpoints::Version(const std::string& AReqID, TEvent* AEvent,
                                          THTTPCommandType AComType, const TParams&,
                                          const std::string&) {
    CheckMethod(AComType, {THTTPCommandType::hcGET});
    return Answer(AReqID, AEvent,
                  TJSONObjectWriter().AddString("version", AppCore->GetVersion()).Text());
}
