#pragma once

#include "FtpSession.h"
#include "Notice.h"
#include "ProgramSettings.h"
#include "Schedule.h"
#include "Weekdays.h"

#include <QList>
#include <QStringList>
#include <vector>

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
        // --- the days it airs and the input it records ---
        Weekdays weekdays{};
        QString input{}; // a sound server's source name; empty: the default input
        int number = 1;  // the programme's number, N of its section [program<N>]
    };
    // Programme 1 first, then the others in the order of their numbers.
    std::vector<Row> rows = std::vector<Row>(1);
    RecordingFormat format{2, 44100};
    // The user's command for each recording's event (see NotifyCommand).
    QString notifyCommand;
    // Local MP3s that reached the server go after that many days.
    std::optional<int> keepDays;
};

// The days a row's stored text names. A text that names no days (a hand
// edit such as "Mon-Fri") counts as every day: a recording too many is
// better than a day missed without a word.
Weekdays WeekdaysFromStored(const QString& text);
// What the user is told about such a text, one line a row; empty when the
// rows' days read as meant.
QStringList WeekdaysNotices(const ProgramSettings& stored);

// What is said once at start-up of a row's settings lines that the engine
// takes with a word, each naming its line as the user finds it in
// `settingsPath`: a webAddress= that no feed can be made for (the line stays
// as written, for the user to mend in Setup or in the file, and the
// programme's feed waits for it while its recordings and uploads go on), and
// an SFTP keyFile= that others may read (used all the same).
QList<Notice> SettingsNotices(const ProgramSettings& stored, const QString& settingsPath);

// The settings as the engine takes them. A row's password is whatever the
// file gave (a clear line of an older file, else none); where it comes from
// otherwise is the driver's business.
EngineConfig EngineConfigFrom(const ProgramSettings& stored);
