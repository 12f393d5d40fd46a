#pragma once

#include "FileNames.h"

#include <QDateTime>
#include <QString>

// The MP3 file's name: "yymmdd-hhnn" of when (24-hour clock, two digits per
// field), "-", the programme name, ".mp3". This is the one place that makes a
// recording's file names from its programme: the WAV takes the same stem. The
// name is user text that ends up in a local path, in the converter's command
// line and in a remote file name, so it goes through RecordingNamePart, and a
// long name is shortened at a character boundary so that the file system
// takes it; the result is always one plain file name. The window, the records
// and the tags keep the programme's own text.
QString Mp3FileNameFor(const QDateTime& when, const QString& programmeName);

// The name that versions before RecordingNamePart gave the same recording:
// only '/', '\\' and control characters were replaced. Their files are still
// Tavrel's own; the conversion carries such a name through a link of its own.
QString EarlierMp3FileNameFor(const QDateTime& when, const QString& programmeName);
