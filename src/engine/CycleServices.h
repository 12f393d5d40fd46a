#pragma once

#include "Clock.h"
#include "Conversion.h"
#include "FtpClient.h"
#include "MciInterpreter.h"
#include "MessageBoxes.h"
#include "ProgrammeSchedule.h"

#include <QString>
#include <functional>
#include <memory>
#include <optional>

// What the engine is built with. Tests pass their own clock, boxes, sound
// layer and FTP port; an empty member means the real one.
struct CycleServices {
    std::unique_ptr<Clock> clock;
    std::unique_ptr<MessageBoxes> boxes; // how failures and notices reach the user
    std::unique_ptr<MciInterpreter> mci; // the sound layer; the system's when empty
    quint16 ftpPort = 21;
    std::optional<FtpClient::Timeouts> ftpTimeouts;
    std::optional<ConversionDeadlines> conversionDeadlines;
    // The D-Bus bus where the login manager that keeps the computer awake
    // is; empty: the system bus.
    QString logindBus;
    // The bus of the desktop notices; empty: the session bus.
    QString notificationsBus;
    // How long the user's notify command may run; empty: a minute.
    std::optional<int> notifyCommandTimeLimitMs;
    // The bytes free on the disk of a folder, -1 when unknown; the system's
    // when empty.
    std::function<qint64(const QString& folder)> freeSpace;
    // How long before a programme its recording begins, and how long after
    // the programme it ends.
    ProgrammeSchedule::Margins margins{TimeSpan(0, 0, 10), TimeSpan(0, 0, 10)};
};

// The bytes free on the disk of `folder` for this user; -1 when unknown.
qint64 FreeSpaceOnDisk(const QString& folder);
