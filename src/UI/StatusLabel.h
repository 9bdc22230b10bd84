// The status line of a wallet or token-creation tab: a result fades in (0.2 s), stays 5 s and
// fades out again; the live input checks show their warning at once, fully opaque, and hide it
// at once. Main thread only.
#pragma once

#include <QLabel>

class QGraphicsOpacityEffect;
class QPropertyAnimation;
class QTimer;

class TStatusLabel : public QLabel {
    Q_OBJECT
public:
    // AAnimationName and ATimerName name the fade animation and the hide timer (object names).
    TStatusLabel(const QString& AName, const QString& AAnimationName, const QString& ATimerName,
                 QWidget* AParent = nullptr);

    // A result: text in the error or success colour, then fade in, wait, fade out.
    void ShowStatus(const QString& AText, bool AIsError);
    // A live check's warning: error colour, fully opaque at once, no fade and no timer.
    void ShowAtOnce(const QString& AText);
    // The input is fine again: opacity 0 at once.
    void HideAtOnce();

    double Opacity() const;
    bool IsError() const { return FIsError; }
    QPropertyAnimation* Animation() const { return FAnimation; }
    QTimer* HideTimer() const { return FHideTimer; }

    // Fade and stay times; tests shorten them.
    static inline int FadeMs = 200;
    static inline int StayMs = 5000;

private:
    void SetColor(bool AIsError);
    void OnFadeFinished();
    void OnHideTimer();

    QGraphicsOpacityEffect* FEffect;
    QPropertyAnimation* FAnimation;
    QTimer* FHideTimer;
    bool FFadingIn = true;  // the direction of the next run
    bool FIsError = false;
};
