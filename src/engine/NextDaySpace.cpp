/*
 * Adds up the room needed by the recordings that start within the day ahead and compares it with
 * the free bytes on the disk of the WAV folder. check() returns the warning text, or an empty
 * string when there is nothing to say. The one thing kept between calls is the day of the last
 * warning, set only when a warning is returned, so a disk that fills up later in the day is still
 * reported.
 */
#include "NextDaySpace.h"

#include "CycleServices.h"
#include "ProgramDir.h"
#include "Retention.h"

#include <QDir>
#include <QStorageInfo>
#include <algorithm>

namespace {
constexpr qint64 kMB = 1000 * 1000;
// How far ahead the disk is looked at for recordings, in days: a day and an
// hour, so that tomorrow's programme at today's time is counted.
constexpr double kDayAhead = 1.0 + 1.0 / 24;
} // namespace

qint64 FreeSpaceOnDisk(const QString& folder) {
    const QStorageInfo disk(folder);
    return disk.isValid() ? disk.bytesAvailable() : -1;
}

NextDaySpace::NextDaySpace(FreeSpace freeSpace)
    : freeSpace_(freeSpace ? std::move(freeSpace) : FreeSpaceOnDisk) {}

QString NextDaySpace::check(const std::vector<ProgrammeRunner*>& programmes,
                            const RecordingFormat& format,
                            const ProgrammeSchedule::Margins& margins, TDateTime nowWall,
                            const QDate& today, qint64 leaving) {
    QList<qint64> windows;
    QStringList names;
    // The margins lengthen each recording: 1 h 30 min with 60 seconds of margins in total counts
    // as 5460 seconds.
    const qint64 marginSeconds = (DateTimeToMs(margins.start) + DateTimeToMs(margins.end)) / 1000;
    for (const ProgrammeRunner* p : programmes) {
        bool hoursOk = false, minutesOk = false;
        const int hours = p->post().lengthHour.trimmed().toInt(&hoursOk);
        const int minutes = p->post().lengthMin.trimmed().toInt(&minutesOk);
        if (!p->active() || !hoursOk || !minutesOk || hours < 0 || minutes < 0)
            continue;
        // Only a programme that airs within the day ahead (its days set,
        // its first date come) needs the room now.
        const TDateTime next = p->nextStart(nowWall);
        // A start of 0 stands for none. At 10:00, tomorrow's 10:30 (24.5 hours off) counts and
        // tomorrow's 11:30 does not.
        if (next == 0 || next - nowWall > kDayAhead)
            continue;
        windows << qint64(hours) * 3600 + qint64(minutes) * 60 + marginSeconds;
        names << (p->account().Name.isEmpty() ? QStringLiteral("programme %1").arg(p->number())
                                              : p->account().Name);
    }
    const qint64 needed = SpaceForRecordings(windows, format.channels, format.samplesPerSec);
    qint64 free = freeSpace_(WaveDir());
    // An unknown size must stay negative: adding to -1 would make it pass for a real figure below.
    if (free >= 0)
        free += std::max<qint64>(leaving, 0);
    if (windows.isEmpty() || free < 0 || free >= needed || warnedOn_ == today)
        return {};
    warnedOn_ = today;
    // Free space is rounded down and the need up, so the two figures never come out equal when the
    // room is short by less than 1 MB.
    return QStringLiteral("The disk of \"%1\" has %2 MB free, but the next day's recordings (%3) "
                          "need about %4 MB. Make room before they start: a full disk cuts a "
                          "recording short")
        .arg(QDir::toNativeSeparators(WaveDir()))
        .arg(free / kMB)
        .arg(names.join(QStringLiteral(", ")))
        .arg((needed + kMB - 1) / kMB);
}
