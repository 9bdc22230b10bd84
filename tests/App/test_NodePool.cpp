/*
 * Tests the node pool, TNodesConnectManager: entries are kept sorted with duplicates removed
 * regardless of case, an empty pool answers an empty string, GetAnotherNodeToConnect avoids the
 * current node when it can, and GetNodeToConnect reaches every entry, also from several threads. A
 * single draw may return any allowed entry, so the choice tests draw many times and check the set
 * or counts of what came up.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Net/Net.Data.h"

TEST(NetNodePool, AddsSortedWithoutDuplicatesIgnoringCase) {
    TNodesConnectManager pool;
    EXPECT_TRUE(pool.IsEmpty());
    pool.AddNodeToPool("b.node:1");
    pool.AddNodeToPool("A.node:1");
    pool.AddNodeToPool("B.NODE:1");
    pool.AddNodeToPool("a.node:1");
    EXPECT_FALSE(pool.IsEmpty());
    // The first spelling added is kept ("b.node:1" before "B.NODE:1"), and the order ignores case,
    // so "A.node:1" comes before "b.node:1".
    EXPECT_EQ(pool.Nodes(), (std::vector<std::string>{"A.node:1", "b.node:1"}));
    pool.Clear();
    EXPECT_TRUE(pool.IsEmpty());
}

TEST(NetNodePool, EmptyPoolAnswersNothing) {
    TNodesConnectManager pool;
    // Both draws answer "" on an empty pool, whatever the current node is.
    EXPECT_EQ(pool.GetNodeToConnect(), "");
    EXPECT_EQ(pool.GetAnotherNodeToConnect("x"), "");
}

TEST(NetNodePool, ChoiceRules) {
    struct TCase {
        std::vector<std::string> Pool;
        std::string Current;
        std::set<std::string> Allowed;
    };
    const TCase cases[] = {
        // One entry: that entry, whatever the current node is.
        {{"1.1.1.1:1"}, "1.1.1.1:1", {"1.1.1.1:1"}},
        {{"1.1.1.1:1"}, "9.9.9.9:9", {"1.1.1.1:1"}},
        // Two entries, the current one of them: always the other.
        {{"1.1.1.1:1", "2.2.2.2:2"}, "1.1.1.1:1", {"2.2.2.2:2"}},
        {{"1.1.1.1:1", "2.2.2.2:2"}, "2.2.2.2:2", {"1.1.1.1:1"}},
        // Three entries: never the current one.
        {{"1.1.1.1:1", "2.2.2.2:2", "3.3.3.3:3"}, "2.2.2.2:2", {"1.1.1.1:1", "3.3.3.3:3"}},
        // Current empty or not in the pool: any entry.
        {{"1.1.1.1:1", "2.2.2.2:2"}, "", {"1.1.1.1:1", "2.2.2.2:2"}},
        {{"1.1.1.1:1", "2.2.2.2:2"}, "7.7.7.7:7", {"1.1.1.1:1", "2.2.2.2:2"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Current);
        TNodesConnectManager pool;
        for (const std::string& node : c.Pool) pool.AddNodeToPool(node);
        std::set<std::string> seen;
        // With two allowed entries, the chance that one never shows up in 200 draws is 2 × 2^-200.
        for (int i = 0; i < 200; ++i) {
            std::string node = pool.GetAnotherNodeToConnect(c.Current);
            EXPECT_TRUE(c.Allowed.count(node)) << node;
            seen.insert(node);
        }
        // Every allowed entry comes up (200 draws: missing one is beyond chance).
        EXPECT_EQ(seen, c.Allowed);
    }
}

TEST(NetNodePool, GetNodeToConnectDrawsEveryEntry) {
    TNodesConnectManager pool;
    for (const char* node : {"1.1.1.1:1", "2.2.2.2:2", "3.3.3.3:3"}) pool.AddNodeToPool(node);
    std::map<std::string, int> counts;
    for (int i = 0; i < 3000; ++i) ++counts[pool.GetNodeToConnect()];
    ASSERT_EQ(counts.size(), 3u);
    for (const auto& [node, count] : counts) {
        // 3000 draws over three entries average 1000 each; the bound of 800 leaves room for
        // chance.
        EXPECT_GT(count, 800) << node;  // about 1000 each
    }
}

TEST(NetNodePoolConcurrency, DrawsFromSeveralThreads) {
    TNodesConnectManager pool;
    for (const char* node : {"1.1.1.1:1", "2.2.2.2:2", "3.3.3.3:3"}) pool.AddNodeToPool(node);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool] {
            for (int i = 0; i < 500; ++i) {
                std::string node = pool.GetAnotherNodeToConnect("1.1.1.1:1");
                EXPECT_NE(node, "1.1.1.1:1");
                EXPECT_FALSE(pool.GetNodeToConnect().empty());
            }
        });
    }
    for (std::thread& t : threads) t.join();
}
