// The pieces the main window's pages share: work handed to a worker thread and its result
// delivered on the main thread (or dropped when the window is gone), and the fading status line.
#include <gtest/gtest.h>

#include <QPropertyAnimation>
#include <QTimer>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "UI/BackgroundWork.h"
#include "UI/StatusLabel.h"
#include "UI/Styles.h"
#include "UITestSupport.h"

namespace {

TEST(BackgroundWork, TheResultArrivesOnTheMainThreadAndFailuresAsExceptions) {
    TestApp();
    QObject receiver;
    TBackgroundWork work(&receiver);
    const auto mainThread = std::this_thread::get_id();
    std::thread::id workerThread, doneThread;
    int result = 0;
    std::string failure;
    work.Run<int>(
        [&] {
            workerThread = std::this_thread::get_id();
            return 42;
        },
        [&](int AValue) {
            doneThread = std::this_thread::get_id();
            result = AValue;
        },
        [](std::exception_ptr) {});
    work.Run<int>([]() -> int { throw std::runtime_error("no such block"); }, [](int) {},
                  [&](std::exception_ptr AError) {
                      try {
                          std::rethrow_exception(AError);
                      } catch (const std::exception& e) {
                          failure = e.what();
                      }
                  });
    ASSERT_TRUE(WaitEvents([&] { return result == 42 && !failure.empty(); }));
    EXPECT_NE(workerThread, mainThread);
    EXPECT_EQ(doneThread, mainThread);
    EXPECT_EQ(failure, "no such block");
    EXPECT_EQ(work.Pending(), 0);
}

TEST(BackgroundWork, TheOwnersEndWaitsForRunningWorkAndDeliversNothingMore) {
    TestApp();
    std::promise<void> release;
    const std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> started{false}, secondDone{false};
    std::vector<int> delivered;
    QObject receiver;
    auto work = std::make_unique<TBackgroundWork>(&receiver);
    auto keep = [&](int AValue) { delivered.push_back(AValue); };
    work->Run<int>([] { return 1; }, keep, [](std::exception_ptr) {});
    ASSERT_TRUE(WaitEvents([&] { return delivered.size() == 1; }));
    // One result finished but not yet handled when the owner goes, one still being worked on.
    work->Run<int>(
        [gate, &started] {
            started = true;
            gate.wait();
            return 3;
        },
        keep, [](std::exception_ptr) {});
    work->Run<int>(
        [&secondDone] {
            secondDone = true;
            return 2;
        },
        keep, [](std::exception_ptr) {});
    // No event is handled from here on, so the finished result stays queued.
    ASSERT_TRUE(WaitUntil([&] { return started.load() && secondDone.load(); }));
    EXPECT_FALSE(GoneBeforeItsWorkEnded([&] { work.reset(); }, release))
        << "the owner's end must wait for the work still running";
    // Both results were dropped, though their receiver is still there: the queued one and the
    // one that ended during the owner's end.
    ASSERT_TRUE(DrainPosted());
    EXPECT_EQ(delivered, std::vector<int>{1});
}

TEST(StatusLabel, AResultFadesInStaysAndFadesOut) {
    TestApp();
    TStatusLabel::FadeMs = 20;
    TStatusLabel::StayMs = 60;
    TStatusLabel label("TransferQRVStatusLabel", "FloatAnimation2", "HideQRVMessageTimer");
    EXPECT_EQ(label.objectName(), "TransferQRVStatusLabel");
    EXPECT_EQ(label.Animation()->objectName(), "FloatAnimation2");
    EXPECT_EQ(label.HideTimer()->objectName(), "HideQRVMessageTimer");
    EXPECT_EQ(label.Opacity(), 0);

    label.ShowStatus("Transaction successful", false);
    EXPECT_EQ(label.text(), "Transaction successful");
    EXPECT_FALSE(label.IsError());
    EXPECT_TRUE(label.styleSheet().contains(ShownColour::StatusSuccess.name(QColor::HexArgb)));
    ASSERT_TRUE(WaitEvents([&] { return label.HideTimer()->isActive(); }));
    EXPECT_DOUBLE_EQ(label.Opacity(), 1.0);
    ASSERT_TRUE(WaitEvents([&] { return label.Opacity() == 0 && !label.HideTimer()->isActive(); }));

    // A second result runs the whole round again, in the error colour.
    label.ShowStatus("Insufficient funds", true);
    EXPECT_TRUE(label.IsError());
    EXPECT_TRUE(label.styleSheet().contains(ShownColour::StatusError.name(QColor::HexArgb)));
    ASSERT_TRUE(WaitEvents([&] { return label.HideTimer()->isActive(); }));
    ASSERT_TRUE(WaitEvents([&] { return label.Opacity() == 0; }));
    TStatusLabel::FadeMs = 200;
    TStatusLabel::StayMs = 5000;
}

TEST(StatusLabel, LiveChecksShowAndHideAtOnceAndStopAFade) {
    TestApp();
    TStatusLabel label("TransferTokenStatusLabel", "FloatAnimation1", "HideTokenMessageTimer");
    label.ShowStatus("Transaction accepted for processing", false);
    label.ShowAtOnce("Too much digits");
    EXPECT_EQ(label.text(), "Too much digits");
    EXPECT_TRUE(label.IsError());
    EXPECT_DOUBLE_EQ(label.Opacity(), 1.0);
    EXPECT_NE(label.Animation()->state(), QAbstractAnimation::Running);
    EXPECT_FALSE(label.HideTimer()->isActive());
    label.HideAtOnce();
    EXPECT_EQ(label.Opacity(), 0);
    // Nothing is left that could show it again: no fade runs and no stay is counted.
    EXPECT_NE(label.Animation()->state(), QAbstractAnimation::Running);
    EXPECT_FALSE(label.HideTimer()->isActive());
}

TEST(Styles, QuietTextSettersWriteTheValue) {
    TestApp();
    QLabel text, label;
    TStylesForm::SetTextQuiet(&text, "0.50000000");
    TStylesForm::SetTextQuiet2(&label, "To");
    EXPECT_EQ(text.text(), "0.50000000");
    EXPECT_EQ(label.text(), "To");
    EXPECT_TRUE(text.updatesEnabled());
    TStylesForm::SetTextQuiet(nullptr, "ignored");
}

}  // namespace
