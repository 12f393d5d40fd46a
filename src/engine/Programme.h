#pragma once

#include "Capture.h"
#include "DateTime.h"
#include "FtpSession.h"
#include "ProgrammeSchedule.h"
#include "Retention.h"
#include "Schedule.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>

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
    QString input; // the sound input it records (a source name); empty: the default

    ProgrammeSchedule schedule;
    // The clock at the last tick of its capture: a clock set back shows as
    // a tick earlier than the one before.
    QDateTime lastCaptureTick;

    // Its feed and the deletions on the server: due when a new episode is
    // there (or at start-up), and tried again like an upload when it fails.
    struct Publishing {
        QDateTime due;
        int failures = 0;
        QByteArray feedHash; // of the feed the job under way publishes
        QList<ServerRemoval> removing; // what the job under way deletes
        // The feed whose size is being written down before it is published,
        // and that write's number (see CycleEngine::writePublishedState).
        QByteArray claiming;
        quint64 claimWrite = 0;
    };
    Publishing publishing;

    // Its capture; made with the engine's sound layer.
    std::unique_ptr<Capture> capture;

    bool capturing() const { return capture && capture->isRunning(); }
    // The MCI alias of its capture; each programme has its own capture file.
    QString alias() const {
        return number == 1 ? QStringLiteral("WAVEFILE") : QStringLiteral("WAVEFILE%1").arg(number);
    }
};
