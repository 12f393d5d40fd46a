#pragma once

#include <QString>

#include <functional>

// The program's own files in its folder (work files, records, lists) are
// never followed out of it. A shared or synced folder, or a careless script,
// may leave a symbolic link where one of them belongs; writing through it
// would overwrite whatever the link names. Such a link is renamed aside,
// untouched, and the user is told; then the file is made afresh in its place.
// (The settings file is not one of these: users link it on purpose.)

// Where a link that was set aside is reported; the engine sends it to the
// user. Called from whatever thread found the link.
void SetOwnFileLinkReporter(std::function<void(const QString& text)> reporter);

// When `path` is a symbolic link, renames it to "<path>.link" (or
// "<path>.link-2", ...) and reports it; returns whether it did. Throws
// Failure when the link cannot be moved, so that nothing is written
// through it.
bool SetAsideOwnFileLink(const QString& path);

// Opens the own file at `path` for writing (POSIX open flags such as
// O_TRUNC or O_APPEND; O_WRONLY or O_RDWR is the caller's), made when
// missing, after setting a link there aside, and never through a link that
// appears meanwhile (O_NOFOLLOW). Returns the descriptor, or -1 with errno.
int OpenOwnFile(const QString& path, int flags);
