#pragma once

#include <QByteArray>
#include <QString>

// Replaces the file at `path` with `bytes`, whole or not at all: the bytes go
// to a new file beside it, are synced, and only then take the name. Any step
// that fails (a full disk fails the write or only the sync; the rename) leaves
// the old file as it was and removes the new one. The new file takes the old
// one's permissions. It is made afresh
// and never through a link, and the rename replaces a link at `path` instead
// of writing where it points.
//
// Returns the reason of the failure (the system's words), empty on success.
// The folder is not synced: a caller that needs the name itself durable
// syncs the folder too.
QString WriteWholeFile(const QString& path, const QByteArray& bytes);
