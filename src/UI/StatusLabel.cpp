/*
 * Shows a status text through an opacity effect. ShowStatus animates the opacity up to 1. When
 * that animation finishes, the finished handler starts the hide timer for StayMs, and the timer's
 * timeout animates the opacity back to 0. FFadingIn records which way the current run goes, so the
 * finished handler knows whether to start the stay or only reset the direction. ShowAtOnce and
 * HideAtOnce stop both the animation and the timer and set the opacity directly.
 */
#include "UI/StatusLabel.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QTimer>

#include "UI/Styles.h"

TStatusLabel::TStatusLabel(const QString& AName, const QString& AAnimationName,
                           const QString& ATimerName, QWidget* AParent)
    : QLabel(AParent),
      FEffect(new QGraphicsOpacityEffect(this)),
      FAnimation(new QPropertyAnimation(FEffect, "opacity", this)),
      FHideTimer(new QTimer(this)) {
    setObjectName(AName);
    // Its messages may carry what a node or the central node answered: never read as markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    FEffect->setOpacity(0);
    setGraphicsEffect(FEffect);
    FAnimation->setObjectName(AAnimationName);
    FHideTimer->setObjectName(ATimerName);
    // The timer repeats, so OnHideTimer stops it itself before it starts the fade out.
    FHideTimer->setSingleShot(false);
    connect(FAnimation, &QPropertyAnimation::finished, this, &TStatusLabel::OnFadeFinished);
    connect(FHideTimer, &QTimer::timeout, this, &TStatusLabel::OnHideTimer);
}

void TStatusLabel::SetColor(const bool AIsError) {
    FIsError = AIsError;
    const QColor& color = AIsError ? ZorvikColors::StatusError : ZorvikColors::StatusSuccess;
    setStyleSheet("color: " + color.name(QColor::HexArgb));
}

void TStatusLabel::ShowStatus(const QString& AText, const bool AIsError) {
    setText(AText);
    SetColor(AIsError);
    FHideTimer->stop();
    FAnimation->stop();
    FFadingIn = true;
    FAnimation->setDuration(FadeMs);
    // Starting from the current opacity means a new status that arrives during a fade carries on
    // from where the fade stands instead of jumping.
    FAnimation->setStartValue(FEffect->opacity());
    FAnimation->setEndValue(1.0);
    FAnimation->start();
}

void TStatusLabel::ShowAtOnce(const QString& AText) {
    FHideTimer->stop();
    FAnimation->stop();
    FFadingIn = true;
    setText(AText);
    SetColor(true);
    FEffect->setOpacity(1);
}

void TStatusLabel::HideAtOnce() {
    FHideTimer->stop();
    FAnimation->stop();
    FFadingIn = true;
    FEffect->setOpacity(0);
}

double TStatusLabel::Opacity() const { return FEffect->opacity(); }

void TStatusLabel::OnFadeFinished() {
    if (FFadingIn) {
        // Faded in: stay, then fade out.
        FFadingIn = false;
        FHideTimer->setInterval(StayMs);
        FHideTimer->start();
    } else {
        // A fade out has ended, so the next run is a fade in again.
        FFadingIn = true;
    }
}

void TStatusLabel::OnHideTimer() {
    FHideTimer->stop();
    FAnimation->setDuration(FadeMs);
    FAnimation->setStartValue(FEffect->opacity());
    FAnimation->setEndValue(0.0);
    FAnimation->start();
}
