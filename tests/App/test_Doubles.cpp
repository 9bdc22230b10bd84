// The shared test doubles stand in for the core and the window as other suites expect.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "support/FakeAppCore.h"
#include "support/QueueDispatcher.h"
#include "support/RecordingUI.h"

namespace {

// TCountingCore overrides only the block count, so every other call falls through to
// TFakeAppCore's default behaviour.
class TCountingCore : public TFakeAppCore {
public:
    Integer GetQRVChainBlocksCount() override { return 7; }
};

}  // namespace

TEST(AppTestDoubles, FakeCoreAnswersOnlyWhatATestOverrides) {
    std::shared_ptr<IAppCore> core = std::make_shared<TCountingCore>();
    EXPECT_EQ(core->GetQRVChainBlocksCount(), 7);
    // Calls that the test does not override throw std::logic_error, so a suite that reaches an
    // unexpected core method fails instead of receiving a made-up value.
    EXPECT_THROW(core->GetVersion(), std::logic_error);
    EXPECT_THROW(core->DoAuth("*", "l", "p"), std::logic_error);
    EXPECT_THROW(core->GetQRVBalance(std::string("0x")), std::logic_error);
}

TEST(AppTestDoubles, RecordingUIAndQueueDispatcher) {
    TRecordingUI ui;
    TCSmartKey key;
    ui.ShowTotalBlocksToDownload(120);
    ui.NotifyNewQRVBlocks(true);
    ui.NotifyNewTokenBlocks(key, false);
    // Each call is recorded as its name followed by its argument, with booleans written as true or
    // false; the smart key does not appear in the text but is kept separately in SmartKeys().
    EXPECT_EQ(ui.Calls(),
              (std::vector<std::string>{"ShowTotalBlocksToDownload 120", "NotifyNewQRVBlocks true",
                                        "NotifyNewTokenBlocks false"}));
    EXPECT_EQ(ui.SmartKeys().size(), 1u);
    // "Notify" matches both Notify entries but not ShowTotalBlocksToDownload, which gives 2.
    EXPECT_EQ(ui.Count("Notify"), 2u);

    TQueueDispatcher dispatcher;
    int ran = 0;
    dispatcher.Post([&] { ++ran; });
    dispatcher.Post([&] { ++ran; });
    // Post only queues the task; nothing runs until RunPending, which returns how many tasks it
    // ran.
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(dispatcher.Pending(), 2u);
    EXPECT_EQ(dispatcher.RunPending(), 2u);
    EXPECT_EQ(ran, 2);
    EXPECT_TRUE(dispatcher.WaitAndRun(2, std::chrono::milliseconds(1)));
}
