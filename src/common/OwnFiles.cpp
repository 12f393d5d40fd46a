/*
 * Opens the program's files for writing, first moving a symbolic link out of their place.
 * SetAsideOwnFileLink runs before the open, and the open itself refuses a link that came in
 * between. The reporter is shared by all threads under one mutex.
 */
#include "OwnFiles.h"

#include "Failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

namespace {
std::mutex reporterMutex;
// The static inside is built on first use, so a call during static initialisation finds it ready.
// Hold reporterMutex while using the reference.
std::function<void(const QString&)>& Reporter() {
    static std::function<void(const QString&)> reporter;
    return reporter;
}

QString Shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}
} // namespace

void SetOwnFileLinkReporter(std::function<void(const QString& text)> reporter) {
    std::lock_guard lock(reporterMutex);
    Reporter() = std::move(reporter);
}

bool SetAsideOwnFileLink(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    // Read before the rename, after which `path` no longer names the link.
    const QString target = QFileInfo(path).symLinkTarget();
    QString aside = path + QStringLiteral(".link");
    // exists() follows links and says no for a dangling one, so isSymLink() is asked too;
    // otherwise rename() would replace that earlier link.
    for (int n = 2; QFileInfo(aside).exists() || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".link-%1").arg(n);
    // rename() moves the link itself, never what it points at.
    if (std::rename(native.constData(), QFile::encodeName(aside).constData()) != 0)
        throw Failure(
            QStringLiteral("\"%1\" is a link to \"%2\", and Tavrel writes its own files "
                           "only in its folder; the link cannot be moved aside (%3), so "
                           "the file was not written")
                .arg(Shown(path), Shown(target), QString::fromLocal8Bit(std::strerror(errno))));
    const QString text =
        QStringLiteral("\"%1\" was a link to \"%2\". Tavrel keeps its own files in its "
                       "folder and never writes through a link there: it moved the link aside to "
                       "\"%3\" and left \"%2\" as it was")
            .arg(Shown(path), Shown(target), Shown(aside));
    // The reporter runs with the mutex held, so it must not set a reporter or set a link aside
    // itself: the mutex is not recursive.
    std::lock_guard lock(reporterMutex);
    if (Reporter())
        Reporter()(text);
    return true;
}

int OpenOwnFile(const QString& path, int flags) {
    SetAsideOwnFileLink(path);
    return ::open(QFile::encodeName(path).constData(), flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                  0666);
}
