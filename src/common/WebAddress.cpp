#include "WebAddress.h"

#include <QUrl>

bool IsWebAddress(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

QString WebFolder(const QString& webAddress) {
    QString folder = webAddress.trimmed();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

QString WebAddressOf(const QString& webAddress, const QString& fileName) {
    return WebFolder(webAddress) + QString::fromLatin1(QUrl::toPercentEncoding(fileName));
}
