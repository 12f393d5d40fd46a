#pragma once

#include <QString>

// Names of the files the program makes from user text (the programme name)
// or reads back from its own lists. Such a name ends up in a local path and
// in a remote file name, so it must stay one plain file name.

// The longest file name, in bytes, that common file systems (ext4, NTFS as
// UTF-8, most FTP servers' disks) accept.
inline constexpr int MaxFileNameBytes = 255;

// text with "/", "\", NUL and control characters replaced by "_": the
// characters that no name the program ever made holds. Names read back from
// the program's own files are checked against this rule (IsPlainFileName),
// so it stays as it is for the files that earlier versions named.
QString FileNameSafe(const QString& text);

// The programme name as a recording's file names carry it. Besides what
// FileNameSafe replaces, each character that a command line, a shell or a
// common file system takes for something else becomes "_" (the double quote,
// "%", "!", "^", "&", "|", "<", ">", ":", "?", "*", "$", "`", line and
// paragraph separators), and so does each dot or blank at the name's start
// or end, which tools trim or take for a hidden file. A name holding none of
// these maps to itself, so the files of earlier versions keep their names.
QString RecordingNamePart(const QString& programmeName);

// `stem` + `suffix`, with `stem` shortened at a character boundary (never
// inside a surrogate pair) so that the whole name fits MaxFileNameBytes of
// UTF-8.
QString FitFileName(const QString& stem, const QString& suffix);

// True when `name` is a file name the program could have made itself: not
// empty, not "." or "..", already in FileNameSafe form and within
// MaxFileNameBytes. A name read from a file that fails this is not trusted.
bool IsPlainFileName(const QString& name);

// A path in `dir` (with its trailing separator) for a new file `stem` +
// `extension` that does not exist yet: "-2", "-3", ... is added to the stem
// while the name is taken, and the stem is shortened to fit MaxFileNameBytes.
QString UnusedFilePath(const QString& dir, const QString& stem, const QString& extension);
