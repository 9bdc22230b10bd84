// The program's look and the small pieces every window shares: the style sheet (one Qt style
// sheet addressed by the widgets' object names), the vector icons, the busy indicator, and the
// shared hover and press reaction of copy icons.
// Main thread only, like every widget.
#pragma once

#include <QColor>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractItemView;
class QLabel;
class QTimer;

// The named colours of the windows.
namespace ZorvikColors {
inline const QColor IconHover{0x32, 0x32, 0x32, 0xFF};      // #FF323232: enter and release
inline const QColor IconIdle{0x5A, 0x67, 0x73, 0xFF};       // #FF5A6773: leave
inline const QColor IconPressed{0x42, 0x85, 0xF4, 0xFF};    // #FF4285F4: press
inline const QColor ItemHover{0xE0, 0xE0, 0xE0, 0x99};      // #99E0E0E0: enter and release
inline const QColor ItemIdle{0xFF, 0xFF, 0xFF, 0xFF};       // #FFFFFFFF: leave
inline const QColor ItemPressed{0x42, 0x85, 0xF4, 0x99};    // #994285F4: press
inline const QColor StatusError{0xFC, 0x49, 0x49, 0xFF};    // #FFFC4949
inline const QColor StatusSuccess{0x2E, 0x98, 0x06, 0xFF};  // #FF2E9806
}  // namespace ZorvikColors

// A vector icon: a path drawn in one colour (fill and stroke), scaled into the widget.
class TPathIcon : public QWidget {
    Q_OBJECT
public:
    TPathIcon(const QPainterPath& APath, QWidget* AParent = nullptr);
    void SetColor(const QColor& AColor);
    QColor Color() const { return FColor; }

    // The icons the windows use, drawn in a 24 x 24 box.
    static QPainterPath EyePath();
    static QPainterPath CopyPath();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPainterPath FPath;
    QColor FColor = ZorvikColors::IconIdle;
};

// A circular busy indicator: a turning arc while it is animating.
class TBusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit TBusyIndicator(QWidget* AParent = nullptr);
    void Start();  // shows it and turns
    void Stop();   // stops and hides it
    bool IsAnimating() const;
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QTimer* FTimer;
    int FAngle = 0;
};

// The shared reaction of copy icons: attached to a layout (a widget holding a TPathIcon), it
// recolours the layout's first icon on enter, leave, press and release. One instance serves
// every layout it is installed on; it never consumes the event.
class TCopyLayoutHandlers : public QObject {
    Q_OBJECT
public:
    enum TEvents { EnterLeave = 1, PressRelease = 2, All = 3 };
    using QObject::QObject;
    void Attach(QWidget* ALayout, int AEvents = All);

    // The handlers themselves, for layouts with press handlers of their own (the eye).
    static void OnCopyLayoutMouseEnter(QObject* ASender);
    static void OnCopyLayoutMouseLeave(QObject* ASender);
    static void OnCopyLayoutMouseDown(QObject* ASender);
    static void OnCopyLayoutMouseUp(QObject* ASender);

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
};

// The shared reaction of the token picker's items: attached to a list view, it colours the item
// under the mouse (on enter and on release), a pressed item, and, on leave, the item again in
// the idle colour; the list's delegate paints each item in ItemColour. It never consumes the
// event. The state lives on the list, so one instance serves every list it is attached to.
class TTokenItemHandlers : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void Attach(QAbstractItemView* AList);

    // The colour the handlers gave row ARow of AList: ItemHover, ItemPressed or ItemIdle.
    static QColor ItemColour(const QAbstractItemView* AList, int ARow);

    static void OnTokenItemMouseEnter(QAbstractItemView* AList, int ARow);
    static void OnTokenItemMouseLeave(QAbstractItemView* AList, int ARow);
    static void OnTokenItemMouseDown(QAbstractItemView* AList, int ARow);
    static void OnTokenItemMouseUp(QAbstractItemView* AList, int ARow);

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;
};

// Never shown: it carries the style sheet and the shared handlers for the program's lifetime.
class TStylesForm : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static QString StyleSheet();
    // Writes a detail value so the element is laid out once for the new text, not once per
    // intermediate state: updates are held while the text changes, then it is measured again.
    static void SetTextQuiet(QLabel* AText, const QString& AValue);
    static void SetTextQuiet2(QLabel* ALabel, const QString& AValue);
    TCopyLayoutHandlers* CopyLayoutHandlers() { return &FCopyLayoutHandlers; }
    TTokenItemHandlers* TokenItemHandlers() { return &FTokenItemHandlers; }

private:
    TCopyLayoutHandlers FCopyLayoutHandlers{this};
    TTokenItemHandlers FTokenItemHandlers{this};
};

// The style form of the running program (created by the UI object; null before that).
extern QPointer<TStylesForm> StylesForm;
