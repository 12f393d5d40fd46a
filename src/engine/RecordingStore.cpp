#include "RecordingStore.h"

#include "Failure.h"
#include "OwnFiles.h"
#include "WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStorageInfo>
#include <algorithm>

namespace {

// A record is a few hundred bytes; anything much larger was not written by us.
constexpr qint64 kMaxRecordBytes = 64 * 1024;

} // namespace

RecordingStore::RecordingStore(QString folder)
    : folder_(std::move(folder)) {}

// Plain concatenation: without the trailing separator on folder_ the path would name a file beside
// the folder.
QString RecordingStore::pathOf(const QString& id) const {
    return folder_ + id + QStringLiteral(".json");
}

RecordingStore::Loaded RecordingStore::loadAll() {
    Loaded loaded;
    // A link in the records' place is set aside, never read or written through.
    const auto linkSetAside = [&](const QString& path) {
        try {
            return SetAsideOwnFileLink(path);
        } catch (const Failure& failure) {
            loaded.setAside << failure.text();
            return true;
        }
    };
    if (linkSetAside(QDir::cleanPath(folder_)))
        return loaded;
    const QDir dir(folder_);
    if (!dir.exists())
        return loaded;
    RemoveLeftoverParts(folder_);
    const QStringList names = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    loaded.records.reserve(names.size());
    for (const QString& name : names) {
        const QString path = folder_ + name;
        if (linkSetAside(path))
            continue;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            loaded.setAside << path + QStringLiteral(": ") + file.errorString();
            continue; // unreadable here is unreadable when moved too
        }
        if (file.size() > kMaxRecordBytes) {
            loaded.setAside << setAside(path, QStringLiteral("too large for a record"));
            continue;
        }
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        file.close();
        if (error.error != QJsonParseError::NoError) {
            loaded.setAside << setAside(path, error.errorString());
            continue;
        }
        auto record = doc.isObject() ? RecordingRecord::fromJson(doc.object()) : std::nullopt;
        if (!record || record->id + QStringLiteral(".json") != name) {
            loaded.setAside << setAside(path, QStringLiteral("not a record Tavrel wrote"));
            continue;
        }
        loaded.records.append(std::move(*record));
    }
    return loaded;
}

QString RecordingStore::setAside(const QString& path, const QString& why) {
    // For "x.json" this tries "x.json.damaged", then "x.json-2.damaged", so earlier damaged copies
    // are kept.
    QString aside = path + kDamagedSuffix;
    for (int n = 2; QFile::exists(aside); ++n)
        aside = path + QStringLiteral("-%1").arg(n) + kDamagedSuffix;
    if (!QFile::rename(path, aside))
        aside = path; // still reported; it stays where it is
    return QDir::toNativeSeparators(aside) + QStringLiteral(": ") + why;
}

void RecordingStore::save(const RecordingRecord& recording) {
    const QByteArray bytes = QJsonDocument(recording.toJson()).toJson(QJsonDocument::Compact);
    const QString path = pathOf(recording.id);
    const auto fail = [&](const QString& why) {
        // A full disk often says no more than that a write failed.
        const QStorageInfo disk(folder_);
        throw Failure(QStringLiteral("Cannot write the record of the recording \"%1\": %2 "
                                     "(%3 bytes free on its disk)")
                          .arg(QDir::toNativeSeparators(path), why)
                          .arg(disk.isValid() ? disk.bytesAvailable() : 0));
    };
    SetAsideOwnFileLink(QDir::cleanPath(folder_));
    if (!QDir().mkpath(folder_))
        fail(QStringLiteral("the folder cannot be made"));
    // A link in the record's place is moved aside and told: the rename
    // below would replace it, but whoever made it should hear of it.
    SetAsideOwnFileLink(path);
    // Whole or not at all, synced before it takes the record's name.
    if (const QString why = WriteWholeFile(path, bytes); !why.isEmpty())
        fail(why);
    SyncFolder(folder_);
    costs_.bytesWritten += bytes.size();
    costs_.syncs += 2;
}

QString RecordingStore::newId(const QDateTime& startedAt, int programme,
                              const std::function<bool(const QString&)>& taken) const {
    const QString stem = startedAt.toString(QStringLiteral("yyyyMMdd-HHmmss")) +
                         QStringLiteral("-p%1").arg(programme);
    QString id = stem;
    for (int n = 2; QFile::exists(pathOf(id)) || (taken && taken(id)); ++n)
        id = stem + QStringLiteral("-%1").arg(n);
    return id;
}

void RecordingStore::remove(const QString& id) {
    QFile::remove(pathOf(id));
}

// One call after several removals covers them all.
void RecordingStore::syncFolder() {
    SyncFolder(folder_);
}
