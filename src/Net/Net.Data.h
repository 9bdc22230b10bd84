// The network values the settings fill: the node pool, the peer server's listen address, the HTTP
// port and the central node's address.
#pragma once

#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

// The pool of node addresses ("host:port") to sync from. Kept sorted, compared without regard to
// case, duplicates ignored. Safe to use from several threads.
class TNodesConnectManager {
public:
    TNodesConnectManager();

    // Adds the address unless it is already present (ignoring case).
    void AddNodeToPool(const std::string& ANodeAddress);
    // A uniformly drawn entry ("" when the pool is empty).
    std::string GetNodeToConnect();
    // With fewer than two entries, entry 0 ("" when empty); otherwise a drawn entry that differs
    // from ACurNode (exact comparison).
    std::string GetAnotherNodeToConnect(const std::string& ACurNode);
    bool IsEmpty() const;
    // The entries in pool order.
    std::vector<std::string> Nodes() const;
    // Empties the pool (the settings are loaded afresh).
    void Clear();

private:
    size_t DrawIndex(size_t ACount);

    mutable std::mutex FLock;
    std::vector<std::string> FNodesPool;
    // Node choice has a generator of its own, never one that secrets are drawn from.
    std::mt19937 FRandom;
};

// Splits a pool entry ("host:port") at spaces and colons: part 0 is the host, part 1 the port
// (decimal, 0..65535). False when the entry has no such two parts.
bool SplitNodeAddress(const std::string& ANode, std::string& AHost, uint16_t& APort);

// The one node pool of the program.
extern TNodesConnectManager NodesManager;
// The peer server's listen address, host and port joined by a colon.
extern std::string ListenTo;
// The port of the HTTP API.
extern uint16_t HTTPPort;

// The central node: 127.0.0.1, port 8760, unless the settings name another address.
constexpr const char* kDefaultCentralNodeHost = "127.0.0.1";
constexpr uint16_t kDefaultCentralNodePort = 8760;
extern std::string CentralNodeHost;
extern uint16_t CentralNodePort;
