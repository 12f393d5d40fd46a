#pragma once

#include "DateTime.h"
#include "ProgrammeRunner.h"
#include "ProgrammeSchedule.h"

#include <QDate>
#include <QString>
#include <functional>
#include <vector>

// Whether the program folder's disk has room for the next day's recordings:
// said a day ahead, while there is time to make room, and once a day.
class NextDaySpace {
public:
    // The bytes free on the disk of a folder, -1 when unknown; empty: the
    // system's (FreeSpaceOnDisk).
    using FreeSpace = std::function<qint64(const QString& folder)>;
    explicit NextDaySpace(FreeSpace freeSpace);

    // The warning when the recordings of `programmes` within the day ahead
    // do not fit, not said yet `today`; else empty. `leaving`: bytes on that
    // disk that go soon (a WAV once its MP3 is up).
    QString check(const std::vector<ProgrammeRunner*>& programmes, const RecordingFormat& format,
                  const ProgrammeSchedule::Margins& margins, TDateTime nowWall, const QDate& today,
                  qint64 leaving = 0);

private:
    FreeSpace freeSpace_;
    QDate warnedOn_;
};
