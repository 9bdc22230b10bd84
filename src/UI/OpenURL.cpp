/*
 * Checks that a text parses strictly as an http or https address with a host, and only then hands
 * the trimmed text to the desktop.
 */
#include "UI/OpenURL.h"

#include <QDesktopServices>
#include <QUrl>

bool TOpenURL::IsWebAddress(const QString& AURL) {
    const QUrl url(AURL.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https";
}

bool TOpenURL::Open(const QString& AURL) {
    if (!IsWebAddress(AURL)) return false;
    return QDesktopServices::openUrl(QUrl(AURL.trimmed(), QUrl::StrictMode));
}
