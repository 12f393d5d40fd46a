#pragma once

#include <QByteArray>
#include <QString>

// The command file through which the converter is run, in WaveDir().
inline constexpr char ConvertCommandFileName[] = "_convert.bat";
// The converter executable, looked for in ConverterDir() only.
inline constexpr char ConverterFileName[] = "ffmpeg.exe";

// The command file's bytes for one conversion: the converter line
//     "<ConverterDir>ffmpeg.exe" -i "<WaveDir><wavName>" "<Mp3Dir><mp3Name>"
// and "EXIT", each ended by CR LF, in UTF-8 without a byte-order mark.
QByteArray ConvertCommandFileText(const QString& wavName, const QString& mp3Name);

// Converts the recording WaveDir()+wavName to Mp3Dir()+mp3Name: writes the
// command file anew, runs it with RunAndWait (events keep being handled while
// the converter runs) and deletes it again. Throws a Failure, before anything
// is started or deleted, when the command file cannot be written. Returns
// RunAndWait's result: the converter's exit code, or -1 when it could not be
// started. The cycle goes on whatever it is; the result is there so that the
// caller can report it truthfully.
int ConvertToMp3(const QString& wavName, const QString& mp3Name);
