#pragma once

#include "FileNames.h"

#include <QDateTime>
#include <QString>

// The MP3 file's name: "yymmdd-hhnn" of when (24-hour clock, two digits per
// field), "-", the programme name, ".mp3". The name is user text that ends up
// in a local path and in a remote file name, so characters that would leave
// the directory or break a command line ("/", "\", NUL, control characters)
// become "_", and a long name is shortened at a character boundary so that
// the file system takes it; the result is always one plain file name.
QString Mp3FileNameFor(const QDateTime& when, const QString& programmeName);
