#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Replaces the file at `path` with `bytes`, whole or not at all: the bytes go
// to a new file beside it, are synced, and only then take the name. Any step
// that fails (a full disk fails the write or only the sync; the rename) leaves
// the old file as it was and removes the new one. The new file takes the old
// one's permissions. It is made afresh and never through a link, and the
// rename replaces a link at `path` instead of writing where it points.
//
// Returns the reason of the failure (the system's words), empty on success.
// The folder is not synced: a caller that needs the name itself durable
// syncs the folder too.
QString WriteWholeFile(const QString& path, const QByteArray& bytes);

// Syncs a folder, so that the names in it (a rename, a removal) survive a
// power cut; false when it failed.
bool SyncFolder(const QString& folder);
// Syncs a file (never through a link) and the folder that names it; false
// when either failed.
bool SyncFileAndFolder(const QString& path);

// A run that ended in the middle of WriteWholeFile (killed, a power cut) left
// its new file "<name>.part-<pid>-<n>" beside the old one, which it never
// touched. Removes each such file in `folder` whose process has ended; the
// parts of a process still running (this one, a second copy) stay. With
// `ofFile`, only the parts of that file name go: a folder shared with the
// user's own files loses nothing else. Returns the names removed.
QStringList RemoveLeftoverParts(const QString& folder, const QString& ofFile = QString());
// The same for one name a caller found in `folder` while it read the folder
// for its own purposes; true when the name was such a part and was removed.
bool RemoveLeftoverPart(const QString& folder, const QString& name,
                        const QString& ofFile = QString());
