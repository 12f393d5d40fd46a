#pragma once

#include "DateTime.h"
#include "FtpSession.h"
#include "Schedule.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

// One row of the monitoring post as the engine runs it: what it records, the
// account its uploads use, where its schedule stands and its capture under
// way. Two programmes record side by side, each into a capture of its own;
// their conversions and uploads take turns (see CycleEngine).
struct Programme {
    int number = 1;      // the row of the post: 1 or 2
    bool active = false; // the first row always is; the second while its box is ticked
    PostTexts post;
    TFtpSession* session = nullptr; // the engine owns the accounts
    QString uploadsHeld;            // why its uploads wait, when they do

    // --- the schedule (see CycleEngine::CheckStart) ---
    // The window of the latest recording as it stood when it began, and the
    // start that began it.
    TDateTime startedFor = 0;
    TDateTime recordingEnd = 0;
    // A programme still on may be recorded for the rest of its window when
    // its window began after this: set when monitoring resumes after a
    // restart (any window), and when the computer wakes (a window whose
    // start came while it slept).
    std::optional<TDateTime> lateStartAfter;
    // The wall clock and its offset from UTC at the last tick that waited
    // for a start.
    struct WallTick {
        TDateTime wall;
        int utcOffset;
        QDateTime at;
    };
    std::optional<WallTick> lastWaitingTick;

    // --- its capture under way ---
    QString captureId; // the record of the recording that captures; empty when none
    QDateTime lastRecordingTick;
    QStringList sleepSpans; // pauses of the ticks during the capture

    bool capturing() const { return !captureId.isEmpty(); }
    // The MCI alias of its capture; each programme has its own capture file.
    QString alias() const {
        return number == 1 ? QStringLiteral("WAVEFILE") : QStringLiteral("WAVEFILE%1").arg(number);
    }
};
