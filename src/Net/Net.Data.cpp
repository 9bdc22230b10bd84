/*
 * Holds the process-wide network settings and a shared pool of node addresses that callers draw
 * from at random. The pool stays sorted and free of duplicates under CompareText, and every pool
 * method takes the same lock. SplitNodeAddress turns one pool entry into a host and a port.
 */
#include "Net/Net.Data.h"

#include <algorithm>

#include "App/App.Exceptions.h"
#include "App/App.Strings.h"

TNodesConnectManager NodesManager;
std::string ListenTo;
uint16_t HTTPPort = 0;
std::string CentralNodeHost = kDefaultCentralNodeHost;
uint16_t CentralNodePort = kDefaultCentralNodePort;

TNodesConnectManager::TNodesConnectManager() : FRandom(std::random_device{}()) {}

void TNodesConnectManager::AddNodeToPool(const std::string& ANodeAddress) {
    std::lock_guard<std::mutex> guard(FLock);
    // The binary search keeps the pool sorted by CompareText. An address that CompareText finds
    // equal to one already present is not added again.
    auto pos = std::lower_bound(
        FNodesPool.begin(), FNodesPool.end(), ANodeAddress,
        [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; });
    if (pos != FNodesPool.end() && CompareText(*pos, ANodeAddress) == 0) return;
    FNodesPool.insert(pos, ANodeAddress);
}

// ACount must be at least 1, or ACount - 1 wraps around. Both callers return early on an empty
// pool.
size_t TNodesConnectManager::DrawIndex(size_t ACount) {
    std::uniform_int_distribution<size_t> dist(0, ACount - 1);
    return dist(FRandom);
}

std::string TNodesConnectManager::GetNodeToConnect() {
    std::lock_guard<std::mutex> guard(FLock);
    if (FNodesPool.empty()) return std::string();
    return FNodesPool[DrawIndex(FNodesPool.size())];
}

std::string TNodesConnectManager::GetAnotherNodeToConnect(const std::string& ACurNode) {
    std::lock_guard<std::mutex> guard(FLock);
    if (FNodesPool.empty()) return std::string();
    // With a single entry, that entry is returned even when it equals ACurNode.
    if (FNodesPool.size() < 2) return FNodesPool[0];
    // Draw among the entries that differ from the current one: the same result as drawing until
    // one differs, without an unbounded loop.
    std::vector<size_t> others;
    for (size_t i = 0; i < FNodesPool.size(); ++i) {
        // This uses exact string equality, not CompareText. When ACurNode is not in the pool,
        // every entry can be drawn.
        if (FNodesPool[i] != ACurNode) others.push_back(i);
    }
    return FNodesPool[others[DrawIndex(others.size())]];
}

bool TNodesConnectManager::IsEmpty() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FNodesPool.empty();
}

std::vector<std::string> TNodesConnectManager::Nodes() const {
    std::lock_guard<std::mutex> guard(FLock);
    return FNodesPool;
}

void TNodesConnectManager::Clear() {
    std::lock_guard<std::mutex> guard(FLock);
    FNodesPool.clear();
}

bool SplitNodeAddress(const std::string& ANode, std::string& AHost, uint16_t& APort) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : ANode) {
        if (c == ' ' || c == ':') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    if (parts.size() < 2) return false;
    int32_t port = 0;
    if (!TryStrToInt(parts[1], port) || port < 0 || port > 65535) return false;
    AHost = parts[0];
    APort = static_cast<uint16_t>(port);
    return true;
}
