#include "Retention.h"

#include "EarlierRuns.h"
#include "WholeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
// The converter's MP3 bit rate, in bytes a second (128 kbit/s at most).
constexpr qint64 kMp3BytesPerSecond = 128000 / 8;

bool IsOwnMp3(const RecordingRecord& r) {
    return r.mp3Name.endsWith(QStringLiteral(".mp3")) &&
           EarlierRuns::IsRecordingFileName(r.mp3Name, {r.name});
}
} // namespace

ServerPlan PlanServer(const NewestFirst& history, int programme, std::optional<int> keepOnServer,
                      const ServerCopy& here, const QSet<QString>& removedAlready) {
    ServerPlan plan;
    while (const std::optional<RecordingRecord> r = history()) {
        if (r->programme != programme || r->stage != RecordingRecord::Stage::Uploaded ||
            r->mp3Name.isEmpty() || removedAlready.contains(r->id) ||
            (!r->stored && removedAlready.contains(r->mp3Name)))
            continue;
        if (r->stored && !r->stored->sameDirectory(here)) {
            plan.elsewhere.append(*r);
            continue;
        }
        if (!keepOnServer || plan.episodes.size() < std::max(*keepOnServer, 0))
            plan.episodes.append(*r);
        else if (r->stored && IsOwnMp3(*r))
            plan.toRemove.append({r->id, r->stored->name});
        else if (!r->stored)
            ++plan.placeUnknown;
    }
    return plan;
}

bool MayRemoveLocalCopy(const RecordingRecord& r, const QDateTime& now, int keepDays) {
    const QDateTime made = r.startedAt.isValid() ? r.startedAt : r.plannedStart;
    return r.stage == RecordingRecord::Stage::Uploaded && made.isValid() && IsOwnMp3(r) &&
           made.addDays(keepDays) <= now;
}

void PublishedState::addFeedSize(const QString& place, qint64 bytes) {
    // A few are enough: the one in place and one that a run ended before
    // renaming; one too many costs a refusal nothing.
    constexpr qsizetype kSizesKept = 4;
    QList<qint64>& sizes = feeds[place];
    sizes.removeAll(bytes);
    sizes.append(bytes);
    while (sizes.size() > kSizesKept)
        sizes.removeFirst();
}

PublishedStates ReadPublishedStates(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject all = QJsonDocument::fromJson(file.readAll()).object();
    PublishedStates states;
    for (auto it = all.begin(); it != all.end(); ++it) {
        bool ok = false;
        const int programme = it.key().toInt(&ok);
        if (!ok)
            continue;
        const QJsonObject o = it.value().toObject();
        PublishedState& s = states[programme];
        s.feedHash = QByteArray::fromHex(o.value(QStringLiteral("feed")).toString().toLatin1());
        for (const QJsonValue name : o.value(QStringLiteral("removed")).toArray())
            s.removed.insert(name.toString());
        const QJsonObject feeds = o.value(QStringLiteral("feeds")).toObject();
        for (auto place = feeds.begin(); place != feeds.end(); ++place)
            for (const QJsonValue bytes : place.value().toArray())
                if (bytes.toInteger(-1) >= 0)
                    s.feeds[place.key()].append(bytes.toInteger());
    }
    return states;
}

QString WritePublishedStates(const QString& path, const PublishedStates& states) {
    QJsonObject all;
    for (const auto& [programme, s] : states) {
        QStringList removed(s.removed.begin(), s.removed.end());
        removed.sort();
        QJsonObject feeds;
        for (const auto& [place, sizes] : s.feeds) {
            QJsonArray list;
            for (const qint64 bytes : sizes)
                list.append(bytes);
            feeds.insert(place, list);
        }
        all.insert(QString::number(programme),
                   QJsonObject{{QStringLiteral("feed"), QString::fromLatin1(s.feedHash.toHex())},
                               {QStringLiteral("removed"), QJsonArray::fromStringList(removed)},
                               {QStringLiteral("feeds"), feeds}});
    }
    if (!QDir().mkpath(QFileInfo(path).path()))
        return QStringLiteral("its folder cannot be made");
    return WriteWholeFile(path, QJsonDocument(all).toJson());
}

qint64 SpaceForRecordings(const QList<qint64>& windowSeconds, int channels, int samplesPerSec) {
    qint64 total = 0;
    for (const qint64 seconds : windowSeconds)
        total += seconds * (qint64(samplesPerSec) * channels * 2 + kMp3BytesPerSecond);
    return total + total / 10;
}
