/*
 * Resolves the configured path of a private key and describes permissions on it that reach beyond
 * its owner. The description starts from the resolved path, so it judges the same file the login
 * opens; it only reports and changes nothing.
 */
#include "SftpKeyFile.h"

#include <QDir>
#include <QFileInfo>

QString SftpKeyFilePath(const QString& keyFile) {
    // mid(1) drops the "~" and keeps the slash, so "~/keys/id" becomes the home path plus
    // "/keys/id". A form like "~name/id" stays as it is.
    if (keyFile.startsWith(QLatin1String("~/")))
        return QDir::homePath() + keyFile.mid(1);
    return keyFile;
}

std::optional<QString> SftpKeyFileExposure(const QString& keyFile) {
#ifdef Q_OS_UNIX
    const QString path = SftpKeyFilePath(keyFile);
    const QFileInfo info(path); // the key itself, where the name is a link to it
    if (keyFile.isEmpty() || !info.isFile())
        return std::nullopt;
    const QFile::Permissions p = info.permissions();
    // Builds one octal digit: read and write give 4 | 2 = 6. A file with mode 0640 yields 6, 4 and
    // 0, and is reported for its group digit.
    const auto bits = [&](QFile::Permission r, QFile::Permission w, QFile::Permission x) {
        return (p.testFlag(r) ? 4 : 0) | (p.testFlag(w) ? 2 : 0) | (p.testFlag(x) ? 1 : 0);
    };
    const int group = bits(QFile::ReadGroup, QFile::WriteGroup, QFile::ExeGroup);
    const int others = bits(QFile::ReadOther, QFile::WriteOther, QFile::ExeOther);
    if (group == 0 && others == 0)
        return std::nullopt;
    const int owner = bits(QFile::ReadOwner, QFile::WriteOwner, QFile::ExeOwner);
    return QStringLiteral("the private key file \"%1\" is open to other users of this computer "
                          "(its permissions are 0%2%3%4): whoever reads it may log in with it. "
                          "OpenSSH would ignore such a key; Tavrel uses it all the same, so "
                          "that the uploads go on. Make it readable by you alone, with chmod "
                          "600 \"%1\".")
        .arg(QDir::toNativeSeparators(path), QString::number(owner), QString::number(group),
             QString::number(others));
#else
    // Other systems guard a file by its access list, which the bits above
    // do not show.
    Q_UNUSED(keyFile);
    return std::nullopt;
#endif
}
