#pragma once

#include "ProgramSettings.h"

#include <QByteArray>
#include <QFile>

// Loads and saves the way the main window does: the two modes start at 0 and
// take a stored value only when it is one of the known ones.
struct WindowModes {
    quint8 RecQuality = 0;
    quint8 ActionMode = 0;
};

inline ProgramSettings loadLikeWindow(const MemIniFile& ini, SecretStore& secrets,
                                      WindowModes& modes, SecretStorageNotice* notice = nullptr) {
    ProgramSettings s = readProgramSettings(ini, secrets, notice);
    if (auto quality = recQualityFromRecMode(s.RecMode))
        modes.RecQuality = *quality;
    if (auto action = actionModeFromStored(s.ActionMode))
        modes.ActionMode = *action;
    return s;
}

inline void saveLikeWindow(MemIniFile& ini, SecretStore& secrets, ProgramSettings s,
                           const WindowModes& modes, SecretStorageNotice* notice = nullptr) {
    s.RecMode = recModeFromRecQuality(modes.RecQuality);
    s.ActionMode = storedActionMode(modes.ActionMode);
    writeProgramSettings(ini, secrets, s, notice);
}

inline QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFileBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The sections as the program writes them, with the load defaults.
inline QByteArray generalBlock(int recMode = 1, int actionMode = 1) {
    return QStringLiteral("[general]\r\nRecMode=%1\r\nActionMode=%2\r\n\r\n")
        .arg(recMode)
        .arg(actionMode)
        .toUtf8();
}

inline QByteArray program1Lines(const QString& name = QStringLiteral("KBS1")) {
    return QStringLiteral("name=%1\r\nserver=server\r\nusername=vantor\r\n"
                          "uploadpath=/home/vantor/_work/\r\nstartTime=0000\r\nlengthHour=0\r\n"
                          "lengthMin=00\r\nstartDate=20070101\r\n\r\n")
        .arg(name)
        .toUtf8();
}

inline QByteArray program1Block(const QString& name = QStringLiteral("KBS1")) {
    return "[program1]\r\n" + program1Lines(name);
}
