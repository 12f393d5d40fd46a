#include "RecordingQueue.h"

#include "FileNames.h"
#include "ProgramDir.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <algorithm>

namespace {
constexpr int kFirstTryAfterAStartSeconds = 30;
} // namespace

RecordingQueue::RecordingQueue(const QString& programDir, std::chrono::milliseconds retryPause)
    : store_(programDir + RecordingStore::kFolderName + u'/')
    , archive_(store_.folder())
    , writer_(std::make_unique<RecordWriter>(retryPause)) {}

QStringList RecordingQueue::load(const QDateTime& now) {
    RecordingStore::Loaded loaded = store_.loadAll();
    // A file kept beside the records may be the first thing a run writes
    // (what reached a feed's server, at start-up); a refusal here is said
    // by the first write that needs the folder.
    QDir().mkpath(store_.folder());
    archive_.open();
    // A run that ended between archiving records and removing their files
    // left them in both places: the archive's copy counts.
    // They were the last it took, so a look at its newest entries finds them.
    QSet<QString> finished;
    for (const RecordingRecord& r : loaded.records)
        if (r.isFinished())
            finished.insert(r.id);
    QSet<QString> archived;
    qsizetype looked = 0;
    const qsizetype lookAtMost = 2 * finished.size() + 16;
    if (!finished.isEmpty())
        archive_.visitNewestFirst([&](const RecordingRecord& r) {
            if (finished.contains(r.id))
                archived.insert(r.id);
            return archived.size() < finished.size() && ++looked < lookAtMost;
        });
    for (RecordingRecord& r : loaded.records) {
        if (r.isFinished() && archived.contains(r.id)) {
            writer_->enqueue(r.id, [this, id = r.id] { store_.remove(id); });
            continue;
        }
        if (r.awaitsWork() && !r.nextTry.isValid())
            r.nextTry = now; // under way when the last run ended: again, at once
        // A restart is often how a user says the cause is mended: the work
        // that waits is tried within the first minute, not at the time the
        // last run planned (up to an hour away).
        else if (r.awaitsWork() && r.nextTry > now.addSecs(kFirstTryAfterAStartSeconds))
            r.nextTry = now.addSecs(kFirstTryAfterAStartSeconds);
        track(r);
        const QString id = r.id;
        records_.insert_or_assign(id, std::move(r));
    }
    return loaded.setAside;
}

void RecordingQueue::archiveFinished() {
    QList<RecordingRecord> done;
    for (const auto& [id, r] : records_) {
        if (!r.isFinished())
            break;
        done.append(r);
    }
    if (done.isEmpty())
        return;
    for (const RecordingRecord& r : done) {
        records_.erase(r.id);
        waiting_.erase(r.id);
    }
    archiving_ += done;
    // The archive's lines first, then the records' files go: a run that
    // ends between the two finds both, and the archive's copy counts.
    auto state = std::make_shared<RecordingArchive::Appending>();
    writer_->enqueue(QString(), [this, done, state] {
        archive_.writeToFiles(done, *state);
        for (const RecordingRecord& r : done)
            store_.remove(r.id);
        store_.syncFolder();
    });
    writer_->afterWrites([this, done, latest = RecordingArchive::LatestStamp(done)] {
        archive_.grew(done.size(), latest);
        archiving_.remove(0, done.size());
        if (archivedNamesRead_)
            for (const RecordingRecord& r : done)
                archivedNames_ << r.id << r.wavName << r.mp3Name;
    });
}

qint64 RecordingQueue::historySize() const {
    return archive_.size() + archiving_.size() + qint64(records_.size());
}

std::optional<RecordingRecord> RecordingQueue::historyAt(qint64 index) const {
    if (index < 0)
        return std::nullopt;
    if (index < qint64(records_.size()))
        return std::next(records_.rbegin(), index)->second;
    index -= qint64(records_.size());
    if (index < archiving_.size())
        return archiving_.at(archiving_.size() - 1 - index);
    index -= archiving_.size();
    return archive_.at(archive_.size() - 1 - index);
}

void RecordingQueue::track(const RecordingRecord& r) {
    if (waits(r))
        waiting_.insert(r.id);
    else
        waiting_.erase(r.id);
}

void RecordingQueue::put(const RecordingRecord& recording) {
    track(recording);
    records_.insert_or_assign(recording.id, recording);
    writer_->enqueue(recording.id, [this, recording] { store_.save(recording); });
}

QString RecordingQueue::newId(const QDateTime& startedAt, int programme) const {
    // A record not yet written has no file to find; a finished one has left
    // the folder for the archive.
    return store_.newId(startedAt, programme, [this](const QString& id) {
        return find(id) || isArchived(id);
    });
}

// Read through only when the clock came round to a time the archive has seen
// already; then the names are kept for the rest of the run.
const QSet<QString>& RecordingQueue::archivedNames(const QString& stamp) const {
    static const QSet<QString> none;
    if (stamp.isEmpty() || stamp > archive_.latestStamp()) {
        if (!archivedNamesRead_)
            return none;
    } else if (!archivedNamesRead_) {
        archivedNamesRead_ = true;
        archive_.visitAll([this](const RecordingRecord& r) {
            archivedNames_ << r.id << r.wavName << r.mp3Name;
        });
    }
    return archivedNames_;
}

bool RecordingQueue::isArchived(const QString& idOrFile) const {
    const auto named = [&](const RecordingRecord& r) {
        return r.id == idOrFile || r.wavName == idOrFile || r.mp3Name == idOrFile;
    };
    if (std::any_of(archiving_.begin(), archiving_.end(), named))
        return true;
    const QString stamp = RecordingArchive::StampOfIdOrName(idOrFile);
    return archivedNames(stamp.isEmpty() ? QStringLiteral("0") : stamp).contains(idOrFile);
}

// The pointer goes into the map: a later put() of the same id changes what it shows, and
// archiveFinished() may leave it dangling.
const RecordingRecord* RecordingQueue::find(const QString& id) const {
    const auto it = records_.find(id);
    return it == records_.end() ? nullptr : &it->second;
}

const RecordingRecord* RecordingQueue::findByFile(const QString& fileName) const {
    for (const auto& [id, r] : records_)
        if (r.mp3Name == fileName || r.wavName == fileName)
            return &r;
    return nullptr;
}

QList<RecordingRecord> RecordingQueue::all() const {
    QList<RecordingRecord> list;
    list.reserve(qsizetype(records_.size()));
    for (const auto& [id, r] : records_)
        list.append(r);
    return list;
}

void RecordingQueue::failed(const QString& id, const QDateTime& now, const QString& error) {
    const auto it = records_.find(id);
    if (it == records_.end())
        return;
    RecordingRecord r = it->second;
    r.failures += 1;
    r.nextTry = now.addSecs(RetryDelaySeconds(r.failures));
    r.lastError = error;
    put(r);
}

int RecordingQueue::makeDueNow(const QString& id, const QDateTime& now) {
    QList<RecordingRecord> made;
    for (const QString& waiting : waiting_) {
        const RecordingRecord& r = records_.at(waiting);
        if ((id.isEmpty() || waiting == id) && r.nextTry > now)
            made.append(r);
    }
    for (RecordingRecord& r : made) {
        r.nextTry = now;
        put(r);
    }
    return int(made.size());
}

std::optional<RecordingRecord>
RecordingQueue::due(const QDateTime& now,
                    const std::function<bool(const RecordingRecord&)>& mayRun) const {
    const RecordingRecord* first = nullptr;
    // Each waiting id must be in records_, or at() throws. On equal times the smaller id wins, and
    // mayRun is asked last, only about a due record that would replace the best so far.
    for (const QString& id : waiting_)
        if (const RecordingRecord& r = records_.at(id);
            r.nextTry <= now && (!first || r.nextTry < first->nextTry) && (!mayRun || mayRun(r)))
            first = &r;
    return first ? std::optional<RecordingRecord>(*first) : std::nullopt;
}

std::optional<QDateTime> RecordingQueue::nextTry() const {
    std::optional<QDateTime> first;
    for (const QString& id : waiting_)
        if (const QDateTime& at = records_.at(id).nextTry; !first || at < *first)
            first = at;
    return first;
}

QList<RecordingQueue::Item> RecordingQueue::items() const {
    QList<Item> list;
    for (const QString& id : waiting_) {
        const RecordingRecord& r = records_.at(id);
        list.append(Item{r.mp3Name, r.failures, r.nextTry, r.lastError});
    }
    return list;
}

bool RecordingQueue::isEmpty() const {
    return waiting_.empty();
}

bool RecordingQueue::contains(const QString& mp3Name) const {
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [&](const QString& id) { return records_.at(id).mp3Name == mp3Name; });
}

// The names of a new recording's own files: after the programme's start, and
// never those of a file that is already there or that a record owns, so no
// recording replaces another's audio.
QString RecordingQueue::unusedStem(const QString& stem) const {
    for (int n = 1;; ++n) {
        const QString suffix = n == 1 ? QString() : QStringLiteral("-%1").arg(n);
        QString name = FitFileName(stem, suffix + QStringLiteral(".mp3"));
        name.chop(4);
        const QString mp3 = name + QStringLiteral(".mp3");
        const QString wav = name + QStringLiteral(".wav");
        if (!QFile::exists(Mp3Dir() + mp3) && !QFile::exists(WaveDir() + wav) &&
            !findByFile(mp3) && !findByFile(wav) && !isArchived(mp3) && !isArchived(wav))
            return name;
    }
}
