/*
 * Derives the folders and the settings file's path from the executable's path, so one override
 * moves them all.
 */
#include "ProgramDir.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
QString& executableOverride() {
    static QString path;
    return path;
}
} // namespace

QString ExecutablePath() {
    if (!executableOverride().isEmpty())
        return executableOverride();
    return QCoreApplication::applicationFilePath();
}

void UseExecutablePath(const QString& path) {
    executableOverride() = path;
}

QString ProgramDir() {
    const QString exe = ExecutablePath();
    return exe.left(exe.lastIndexOf(u'/') + 1);
}

QString ConverterDir() {
    return ProgramDir();
}
QString WaveDir() {
    return ProgramDir();
}
QString Mp3Dir() {
    return ProgramDir();
}

QString SettingsFilePath() {
    const QString exe = ExecutablePath();
    const QString name = exe.mid(exe.lastIndexOf(u'/') + 1);
    // Only the name is searched, so a folder's dot does not count: "/opt/a.b/radio.bin" keeps 18 -
    // 9 + 5 = 14 characters and gives "/opt/a.b/radio.ini".
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return exe + QStringLiteral(".ini");
    return exe.left(exe.size() - name.size() + dot) + QStringLiteral(".ini");
}
