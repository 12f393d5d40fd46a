#include "RunMarker.h"

#include "Failure.h"
#include "OwnFiles.h"
#include "ProgramDir.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

QString RunMarker::path() {
    return ProgramDir() + QStringLiteral("_monitoring");
}

bool RunMarker::wasLeftByTheLastRun() const {
    return QFile::exists(path());
}

// A marker of an older version, without an offset, is read in the local zone.
QDateTime RunMarker::lastAlive() const {
    QFile marker(path());
    if (!marker.open(QIODevice::ReadOnly))
        return {};
    const QDateTime alive =
        QDateTime::fromString(QString::fromLatin1(marker.read(64)), Qt::ISODateWithMs);
    return alive.isValid() ? alive.toLocalTime() : alive;
}

// A folder that takes no file fails the recording too, and says so there.
// A clock put back, or an hour of summer time, beats at once.
void RunMarker::beat(const ClockReading& now) {
    const qint64 seconds = now.wallSecond();
    if (lastBeat_ && seconds - *lastBeat_ < 60 && seconds >= *lastBeat_)
        return;
    lastBeat_ = seconds;
    QFile marker(path());
    int fd = -1;
    try {
        fd = OpenOwnFile(path(), O_WRONLY | O_TRUNC);
    } catch (const Failure&) {
        return; // a link that cannot be moved is left unwritten, as a full disk would be
    }
    // With its offset from UTC: read in another zone, or in the hour that the
    // clocks going back repeats, it is still the moment the run was alive.
    if (fd >= 0 && marker.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        const QDateTime local = now.localTime();
        marker.write(
            local.toOffsetFromUtc(local.offsetFromUtc()).toString(Qt::ISODateWithMs).toLatin1());
    } else if (fd >= 0) {
        ::close(fd);
    }
}

void RunMarker::remove() {
    lastBeat_.reset();
    const QString marker = path();
    if (QFile::exists(marker) && !QFile::remove(marker))
        throw Failure(QStringLiteral("Tavrel cannot remove \"%1\", so its next start will take "
                                     "this run for one that ended without being told to and "
                                     "monitor again; remove the file by hand")
                          .arg(QDir::toNativeSeparators(marker)));
}
