/*
 * Replaces files through a synced temporary file, makes names durable, and clears away temporary
 * files of ended runs. The name WriteWholeFile gives its part carries the process id, which
 * RemoveLeftoverPart reads back to learn whether the writer still runs; the two formats must
 * change together. SyncFolder is the separate step that makes a rename last.
 */
#include "WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <atomic>
#include <climits>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {
QString ErrnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}
} // namespace

QString WriteWholeFile(const QString& path, const QByteArray& bytes) {
#ifdef Q_OS_UNIX
    // The process id keeps two running copies apart and the serial two calls in one process, as in
    // "list.part-4711-1". O_EXCL makes the open fail if the name is taken even so.
    static std::atomic<int> serial{0};
    const QByteArray target = QFile::encodeName(path);
    const QByteArray part = target + ".part-" + QByteArray::number(::getpid()) + '-' +
                            QByteArray::number(++serial);
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0666);
    if (fd < 0)
        return ErrnoText(errno);
    // Holds the first failure; while it is set, the later steps are skipped, except the close.
    int error = 0;
    // The new file keeps the old one's permissions: a settings file the user
    // made private stays private.
    if (struct stat old {}; ::stat(target.constData(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0)
        error = errno;
    // A write may take only some of the bytes, and the next goes on from there. EINTR matches no
    // branch and is tried again. Empty `bytes` skip the loop and give an empty file.
    for (qsizetype written = 0; written < bytes.size() && error == 0;) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n > 0)
            written += n;
        else if (n < 0 && errno != EINTR)
            error = errno;
        else if (n == 0)
            error = ENOSPC;
    }
    // A full disk may take every write and refuse only the sync or the close.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    // Comes after the sync, so that the name does not pass to contents that are not on disk yet.
    if (error == 0 && ::rename(part.constData(), target.constData()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(part.constData());
        return ErrnoText(error);
    }
    return {};
#else
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return file.errorString();
    return {};
#endif
}

bool SyncFolder(const QString& folder) {
#ifdef Q_OS_UNIX
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
#else
    Q_UNUSED(folder);
    return true;
#endif
}

bool SyncFileAndFolder(const QString& path) {
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    // A read-only descriptor is enough, since fsync() flushes the file and not just what this
    // descriptor wrote. The contents go first, then the folder entry that names them.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced && SyncFolder(QFileInfo(path).absolutePath());
#else
    Q_UNUSED(path);
    return true;
#endif
}

bool RemoveLeftoverPart(const QString& folder, const QString& name, const QString& ofFile) {
#ifdef Q_OS_UNIX
    // Anchored at the end, so the last ".part-" counts and the text before it is the file's name:
    // "list.part-30-4" belongs to "list".
    static const QRegularExpression part(QStringLiteral("\\.part-([0-9]{1,10})-[0-9]+$"));
    const QRegularExpressionMatch match = part.match(name);
    if (!match.hasMatch() || (!ofFile.isEmpty() && name.left(match.capturedStart()) != ofFile))
        return false;
    const qint64 pid = match.captured(1).toLongLong();
    // Signal 0 sends nothing and only asks whether the process exists. Just ESRCH means it has
    // ended; EPERM means it runs under another user, so its part stays. Zero is ruled out because
    // kill() would take it for a process group, and INT_MAX is checked before narrowing to pid_t.
    const bool ended = pid > 0 && pid <= INT_MAX && pid != ::getpid() &&
                       ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
    return ended && QFile::remove(QDir(folder).filePath(name));
#else
    Q_UNUSED(folder);
    Q_UNUSED(name);
    Q_UNUSED(ofFile);
    return false;
#endif
}

QStringList RemoveLeftoverParts(const QString& folder, const QString& ofFile) {
    QStringList removed;
    const QDir dir(folder);
    // The names are listed before the first removal, so deleting does not disturb the loop. The
    // wildcard is wider than the rule; RemoveLeftoverPart decides. Hidden files are included
    // because the part of a dot file starts with a dot too.
    for (const QString& name :
         dir.entryList({QStringLiteral("*.part-*")}, QDir::Files | QDir::Hidden))
        if (RemoveLeftoverPart(folder, name, ofFile))
            removed << name;
    return removed;
}
