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
    // The core hands the reply back as it came; an error reply ("URKError * * 15" when the
    // central node could not be reached) is answered by its code, as on every route that asks
    // the central node, never read as a count.
    const std::string reply =
        CheckReply(TReplyCommand::BlockCount, AppCore->GetQRVBlocksTotalCount(AReqID));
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
