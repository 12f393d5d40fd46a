#include "WebAddress.h"

#include "SettingText.h"

#include <QUrl>

namespace {

const QString kExample = QStringLiteral("https://example.org/radio/");

// Blanks and the like are taken as a browser takes them, and published
// percent-encoded.
QUrl Parsed(const QString& text) {
    return QUrl(text.trimmed(), QUrl::TolerantMode);
}

} // namespace

std::optional<QString> WebAddressProblem(const QString& text) {
    const QUrl url = Parsed(text);
    // What it holds, but never a password in it.
    const QString holds =
        url.password().isEmpty()
            ? HoldsText(QStringLiteral("Web"), text)
            : HoldsText(QStringLiteral("Web"), url.toString(QUrl::RemovePassword)) +
                  QStringLiteral(" (and a password, not shown here)");
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
        return holds +
               QStringLiteral("; it takes an http or https address with a host, such as %1.")
                   .arg(kExample);
    // The episodes' names go after the address: a query or a fragment would
    // swallow them.
    if (url.hasQuery() || url.hasFragment())
        return holds +
               QStringLiteral(", with a query or a fragment (from \"?\" or \"#\") that every "
                              "episode's address would carry; it takes the folder's address "
                              "alone, such as %1.")
                   .arg(kExample);
    // A feed is public: a user name or password in it would be published.
    if (!url.userInfo().isEmpty())
        return holds + QStringLiteral(", with a user name before the host that the public feed "
                                      "would show; it takes the address without it, such as %1.")
                           .arg(kExample);
    return std::nullopt;
}

bool IsWebAddress(const QString& text) {
    return !text.trimmed().isEmpty() && !WebAddressProblem(text);
}

QString WebFolder(const QString& webAddress) {
    QString folder = Parsed(webAddress).toString(QUrl::FullyEncoded);
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

QString WebAddressOf(const QString& webAddress, const QString& fileName) {
    return WebFolder(webAddress) + QString::fromLatin1(QUrl::toPercentEncoding(fileName));
}
