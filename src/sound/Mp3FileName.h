#pragma once

#include <QDateTime>
#include <QString>

// The MP3 file's name: "yymmdd-hhnn" of when (24-hour clock, two digits per
// field), "-", the programme name, ".mp3". The name is user text that ends up
// in a local path and in a remote file name, so characters that would leave
// the directory or break a command line ("/", "\", NUL, control characters)
// become "_"; the result is always one plain file name.
QString Mp3FileNameFor(const QDateTime& when, const QString& programmeName);

// text with "/", "\", NUL and control characters replaced by "_".
QString FileNameSafe(const QString& text);
