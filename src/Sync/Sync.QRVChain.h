// Sync thread "dbc": loads and follows the coin chain, the coin accounts and the
// token registrations.
#pragma once

#include <chrono>
#include <deque>
#include <string>

#include "Blockchain/Blockchain.BaseTypes.h"
#include "Sync/Sync.Base.h"
#include "Sync/Sync.Pool.h"

class TQRVChainBlocksUpdater : public TSyncChain {
public:
    TQRVChainBlocksUpdater(const std::string& AAddress, uint16_t APort,
                           const TSyncTimings& ATimings);

protected:
    void Execute() override;

private:
    // Asks the node's totals. False on a stop request.
    bool RequestTotals();
    // The initial download: accounts, then blocks, until the node's totals are reached; then,
    // once the other nodes' totals being asked have come (or not), while another node of the
    // pool announces more than is here, the node's totals again or a move to that node. The
    // download counts as done (the window hears it, the API opens, once the token registry is
    // here too) once the files hold what the most advanced node announced, or every node
    // announcing more was left for making no progress, or storing stopped for lack of space. A
    // node whose replies bring fewer records than asked while its totals say more remain,
    // kToLeave replies in a row for one file, is left. False on a stop request and when the
    // thread leaves its node (error flag).
    bool InitialDownload();
    // Tells the pool the download is done (with what is stored when storing has stopped).
    void DownloadDone();
    // Waits, keeping the connection in use, while the pool asks other nodes' totals (at most the
    // long polling pause, then the node's totals are asked again). False on a stop request.
    bool AwaitSurvey();
    // Leaves the node for short replies of AFile: marked in the pool, and off to the most
    // advanced other node, or, when no node announces more, with the download done.
    void LeaveShortNode(const std::string& AFile);
    // The registrations (104) until a reply brings fewer than a batch: a balance is computed with
    // them, so the download is not done without them. A node that brings none in kToLeave replies
    // while the two leading ones, which every node has, are missing here is left for another node
    // not left for the same (false, error flag); when there is none, it answers true. False on a
    // stop request.
    bool FetchRegistrations();
    bool LeaveForRegistrations();
    // The session failed before the node served anything: a node announcing more than is here
    // whose connections failed so kToLeave times in a row is marked in the pool as making no
    // progress, so its totals neither hold the download open nor draw a move until its pause is
    // over or it serves. One failed connection (a restart, a blip) excludes no node.
    void LeftBeforeAnyProgress() override;
    // One polling round: 104, 103, 102. A node that brings nothing in kToLeave rounds in a row
    // while the two leading registrations are missing here, or short of its own totals, is left
    // (error flag); so is one that another node of the pool is ahead of by more than it brought
    // in the last probe interval. While storing is stopped, a round asks the totals only.
    void Poll();
    // One exchange each. They answer the record count received, or -1 when the
    // thread was asked to terminate.
    int32_t RequestQRVChainBlocks();
    int32_t RequestDynQRVChainBlocks();
    int32_t RequestTokenICOBlocks();
    // Stores one coin or account batch received for ACode at AFrom.
    int32_t RequestCoinBatch(uint8_t ACode);

    // The other nodes of the pool: their totals asked, side by side by the pool, when not asked
    // within PoolProbeMs (returns at once), and the most advanced one that announces more than is
    // here and was not left for making no progress.
    void SurveyPool();
    bool BestAhead(std::string& ANode, TSyncPool::TTotals& ATotals);
    // While polling: the node most ahead of those whose totals came since the last look, to move
    // to when it is far ahead.
    void MoveToANewlyAnsweredNode();
    // Shows the window the download's target: the largest total of this node and the nodes of the
    // pool not left, so the window does not count the download done before the thread does.
    void ShowTarget();
    // After a probe while polling: moves to ANode when it is ahead of the files here by more than
    // this node brought in the last probe interval.
    void MoveWhenFarAhead(const std::string& ANode);

    Integer FDynQRVChainTotalBlocksToLoad = 0;
    Integer FQRVChainTotalBlocksToLoad = 0;
    bool FNeedDelay = false;
    int64_t FShownTotal = -1;
    TShortReplies FShort;
    // The local counts after each polling round of the last probe interval: what the node brings
    // in that time (its usual growth).
    struct TSample {
        std::chrono::steady_clock::time_point At;
        int64_t Accounts, Blocks;
    };
    std::deque<TSample> FGrowth;
    // The newest totals of another node looked at while polling.
    std::chrono::steady_clock::time_point FSurveySeenAt{};
};
