// The "Create Token" page as its tests see it: its components by object name, the five fields
// filled at once or typed key by key, and the status line's state.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

#include "UI/Form.Main.CreateToken.h"
#include "UI/StatusLabel.h"
#include "UI/Styles.h"
#include "UITestSupport.h"

class TCreateTokenView {
public:
    // A page of its own, shown at a window's size.
    void OpenPage() {
        Page = std::make_unique<TCreateTokenPage>();
        Page->resize(1000, 760);
        Page->show();
        Target = Page.get();
    }
    // The page of a main window's "Create Token" tab.
    void UsePage(TCreateTokenPage* APage) { Target = APage; }

    QLineEdit* Edit(const char* AName) { return Child<QLineEdit>(Target.data(), AName); }
    QPlainTextEdit* Memo() {
        return Child<QPlainTextEdit>(Target.data(), "CreateTokenInformationMemo");
    }
    QPushButton* Button() { return Child<QPushButton>(Target.data(), "CreateTokenButton"); }
    TStatusLabel* Status() {
        return Child<TStatusLabel>(Target.data(), "TokenCreatingStatusLabel");
    }
    TBusyIndicator* Indicator() {
        return Child<TBusyIndicator>(Target.data(), "CreateTokenAniIndicator");
    }
    QString Fee() { return Child<QLabel>(Target.data(), "TokenCreationFeeLabel")->text(); }

    // Sets the five fields (AKeyByKey: typed as key presses, through the fields' filters).
    void Fill(const QString& AName, const QString& ATicker, const QString& AAmount,
              const QString& ADecimals, const QString& AInformation, bool AKeyByKey = false) {
        // Cleared first, so every field reports a change even when its text is the same.
        for (const char* name : {"CreateTokenShortNameEdit", "CreateTokenSymbolEdit",
                                 "CreateTokenAmountEdit", "DecimalsEdit"}) {
            Edit(name)->clear();
        }
        Memo()->clear();
        const std::pair<const char*, QString> fields[] = {
            {"CreateTokenShortNameEdit", AName},
            {"CreateTokenSymbolEdit", ATicker},
            {"CreateTokenAmountEdit", AAmount},
            {"DecimalsEdit", ADecimals},
        };
        for (const auto& [name, text] : fields) {
            if (AKeyByKey) {
                QTest::keyClicks(Edit(name), text);
            } else {
                Edit(name)->setText(text);
            }
        }
        if (AKeyByKey) {
            QTest::keyClicks(Memo(), AInformation);
        } else {
            Memo()->setPlainText(AInformation);
        }
    }

    // The status line is transparent and nothing will show it by itself.
    bool Faded() {
        return Status()->Opacity() == 0 && !Status()->HideTimer()->isActive() &&
               Status()->Animation()->state() == QAbstractAnimation::Stopped;
    }

    std::unique_ptr<TCreateTokenPage> Page;  // the page of its own, if any
    QPointer<TCreateTokenPage> Target;       // the page the accessors reach
};
