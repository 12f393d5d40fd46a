#pragma once

#include <QString>

// The program directory is where the executable lives; the recording, the
// command file, the MP3 files, the converter and the settings file all sit there.
// Each accessor computes it afresh, so nothing caches a stale path.

// The running executable's full path, or the path that UseExecutablePath
// stands in for it.
QString ExecutablePath();
// Moves the program directory and the settings file with it to where `path`
// would be the executable (a test's own folder); empty: the real executable's.
void UseExecutablePath(const QString& path);

// The directory of the executable with its trailing "/".
QString ProgramDir();
QString ConverterDir();
QString WaveDir();
QString Mp3Dir();

// The executable's path with ".ini" in place of its extension (appended when
// the name has none).
QString SettingsFilePath();
