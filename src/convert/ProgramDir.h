#pragma once

#include <QString>

// The program directory is where the executable lives; the recording, the
// command file, the MP3 files, the converter and the settings file all sit there.
// Each accessor computes it afresh, so nothing caches a stale path.

// The running executable's full path. Tests may stand in another path, which
// moves the program directory and the settings file with it.
QString ExecutablePath();
void SetExecutablePathForTesting(const QString& path); // empty: the real one again

// The directory of the executable with its trailing "/".
QString ProgramDir();
QString ConverterDir();
QString WaveDir();
QString Mp3Dir();

// The executable's path with ".ini" in place of its extension (appended when
// the name has none).
QString SettingsFilePath();
