#pragma once

#include "FtpSession.h"
#include "ProgramSettings.h"
#include "Schedule.h"

#include <array>

// The recording format of each quality preset (0 High, 1 Middle, 2 Low).
struct RecordingFormat {
    qint32 channels;
    qint32 samplesPerSec;
};
RecordingFormat RecordingFormatOf(quint8 recQuality);

// What the engine runs from: each row of the post with its account, and the
// recording format. Made from the settings file by one function, so that the
// window and the service read a file the same way.
struct EngineConfig {
    struct Row {
        PostTexts post;
        TFtpSession account;
        bool active = false; // the first row always is
    };
    std::array<Row, 2> rows;
    RecordingFormat format{2, 44100};
    // The user's command for each recording's event (see NotifyCommand).
    QString notifyCommand;
    // Local MP3s that reached the server go after that many days.
    std::optional<int> keepDays;
};

// The settings as the engine takes them. A row's password is whatever the
// file gave (a clear line of an older file, else none); where it comes from
// otherwise is the driver's business.
EngineConfig EngineConfigFrom(const ProgramSettings& stored);
