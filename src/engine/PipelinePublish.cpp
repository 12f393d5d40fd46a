// What follows an upload: the programme's podcast feed beside its MP3s, the
// episodes that leave the server and the local copies that leave this
// computer. All of it is worked
// out from the records, never from what this run happens to remember, so a
// restart or a crash loses no episode and deletes nothing twice. The feed and
// the deletions on the server are jobs of the one worker, after any
// recording's own work, retried like an upload when they fail.
#include "RecordingPipeline.h"

#include "Clock.h"
#include "Failure.h"
#include "Notifier.h"
#include "RecordBook.h"

#include "PodcastFeed.h"
#include "ProgramDir.h"
#include "RecordingStore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <algorithm>

namespace {
QString ProgrammeNameOr(const QString& name, int number) {
    return name.isEmpty() ? QStringLiteral("programme %1").arg(number) : name;
}
} // namespace

QString RecordingPipeline::publishedStatePath() const {
    return ProgramDir() + RecordingStore::kFolderName + QStringLiteral("/published.state");
}

// Due whatever the settings say now: a run configured after its start
// publishes all the same; a programme that publishes nothing lets it go.
void RecordingPipeline::publicationDue(int number) {
    if (!host_.isConfigured(number))
        return; // a programme no longer in the settings publishes nothing
    Publishing& work = publishing_[number];
    work.due = clock_.now();
    work.failures = 0;
    earliestDue_.reset();
}

bool RecordingPipeline::publicationIsDue() const {
    if (!earliestDue_) {
        earliestDue_ = QDateTime();
        for (const auto& [number, work] : publishing_)
            if (work.due.isValid() && (!earliestDue_->isValid() || work.due < *earliestDue_))
                earliestDue_ = work.due;
    }
    if (!earliestDue_->isValid() || *earliestDue_ > host_.now())
        return false;
    for (const auto& [number, work] : publishing_)
        if (work.due.isValid() && work.due <= host_.now() && host_.uploadsHeldOf(number).isEmpty())
            return true;
    return false;
}

QByteArray RecordingPipeline::feedOf(int number, const TFtpSession& account,
                                     const QList<RecordingRecord>& episodes) const {
    const QString name = ProgrammeNameOr(account.Name, number);
    FeedChannel channel;
    channel.title = name;
    channel.webAddress = account.WebAddress;
    channel.description = QStringLiteral("Recordings of %1").arg(name);
    channel.author = name;
    if (QLocale::system().language() != QLocale::C)
        channel.language = QLocale::system().bcp47Name();
    QList<FeedEpisode> items;
    items.reserve(episodes.size());
    for (const RecordingRecord& r : episodes) {
        FeedEpisode e;
        e.guid = r.id;
        // The programme's own start, as the MP3's name and tags give it.
        e.published = ProgrammeStartOf(r);
        e.title = QStringLiteral("%1, %2").arg(ProgrammeNameOr(r.name, number),
                                               e.published.toString(QStringLiteral("yyyy-MM-dd")));
        e.fileName = r.mp3Name;
        e.bytes = r.mp3Bytes > 0 ? r.mp3Bytes : QFileInfo(Mp3Dir() + r.mp3Name).size();
        e.seconds =
            r.startedAt.isValid() && r.endedAt.isValid() ? r.startedAt.secsTo(r.endedAt) : 0;
        items.append(e);
    }
    return WritePodcastFeed(channel, items);
}

bool RecordingPipeline::startDuePublication() {
    if (!publishedRead_) {
        published_ = ReadPublishedStates(publishedStatePath());
        publishedRead_ = true;
    }
    const QDateTime at = host_.now();
    for (auto& [number, work] : publishing_) {
        const TFtpSession* configured =
            host_.isConfigured(number) ? host_.accountOf(number) : nullptr;
        if (!configured || !work.due.isValid() || work.due > at ||
            !host_.uploadsHeldOf(number).isEmpty())
            continue;
        const TFtpSession& account = *configured;
        if (account.WebAddress.isEmpty() && !account.KeepOnServer) {
            work = {};
            earliestDue_.reset();
            continue;
        }
        const PublishedState& state = published_[number];
        const ServerCopy here{account.Server, account.UserName, account.UploadPath, {}};
        const ServerPlan plan =
            PlanServer(records_.newestFirst(), number, account.KeepOnServer, here, state.removed);
        tellOfCopiesLeftElsewhere(number, account, plan);
        QStringList names;
        for (const ServerRemoval& removal : plan.toRemove)
            names << removal.name;
        Worker::Publication job;
        job.programme = number;
        job.account = account;
        job.toRemove = names;
        work.removing = plan.toRemove;
        work.feedHash.clear();
        const QString place = here.placeKey();
        const auto sizesThere = state.feeds.find(place);
        const bool publishedThere = state.keptNoFeedSizes() || (sizesThere != state.feeds.end() &&
                                                                !sizesThere->second.isEmpty());
        // A folder that has published no feed there yet and has nothing to
        // list writes none: the feed there may be another computer's, live.
        if (IsWebAddress(account.WebAddress) && (publishedThere || !plan.episodes.isEmpty())) {
            job.feed = feedOf(number, account, plan.episodes);
            const QByteArray hash = QCryptographicHash::hash(job.feed, QCryptographicHash::Sha256);
            if (hash != state.feedHash) {
                // The new feed's size is on disk before it may replace
                // anything, so that a run that ends after the rename still
                // knows the feed there for its own.
                if (work.claiming != hash) {
                    work.claiming = hash;
                    published_[number].addFeedSize(place, job.feed.size());
                    work.claimWrite = writePublishedState();
                    continue;
                }
                if (publishedWritten_ < work.claimWrite)
                    continue; // tried again once it is there
                work.feedHash = hash;
                job.feedName = FeedFileName(account.Name);
                job.uploadName = FeedUploadName(account.Name);
                job.checkFeedThere = !state.keptNoFeedSizes();
                for (const qint64 bytes : published_[number].feeds[place])
                    job.ownFeedSizes.insert(bytes);
            }
        }
        if (job.feedName.isEmpty() && job.toRemove.isEmpty()) {
            work.due = QDateTime(); // the server has it all already
            earliestDue_.reset();
            continue;
        }
        records_.notifier().status(
            job.feedName.isEmpty()
                ? QStringLiteral("Deleting the old episodes of %1 on %2")
                      .arg(ProgrammeNameOr(account.Name, number), account.Server)
                : QStringLiteral("Publishing %1 on %2").arg(job.feedName, account.Server));
        worker_->publish(job);
        return true;
    }
    return false;
}

// Said once a run for each programme: the copies stay where they are, and
// the user may delete them there by hand.
void RecordingPipeline::tellOfCopiesLeftElsewhere(int number, const TFtpSession& account,
                                                  const ServerPlan& plan) {
    if (plan.elsewhere.isEmpty() || toldOfCopiesElsewhere_.contains(number))
        return;
    toldOfCopiesElsewhere_.insert(number);
    QStringList places;
    for (const RecordingRecord& r : plan.elsewhere)
        if (!places.contains(r.stored->placeText()))
            places << r.stored->placeText();
    Notice notice;
    notice.kind = Notice::Kind::Info;
    notice.programme = ProgrammeNameOr(account.Name, number);
    notice.shown = Notice::Shown::StatusLine;
    notice.message =
        QStringLiteral("%1 recording(s) of %2 were uploaded to %3, not to where its uploads go "
                       "now; Tavrel leaves them there and neither lists them in the feed nor "
                       "deletes them: remove them by hand if they should go")
            .arg(plan.elsewhere.size())
            .arg(notice.programme, places.join(QStringLiteral("; ")));
    records_.notifier().tell(notice);
}

// On the records' writer: its sync never holds the tick. Returns the write's
// number; publishedWritten_ reaches it once that state (or a newer one, which
// replaced it in the line) is on disk.
quint64 RecordingPipeline::writePublishedState() {
    const quint64 write = ++publishedWrites_;
    records_.queue().writeBeside(
        QStringLiteral("published.state"),
        [this, write, path = publishedStatePath(), states = published_] {
            const QString failure = WritePublishedStates(path, states);
            if (!failure.isEmpty())
                throw Failure(QStringLiteral("What is on the server could not be written "
                                             "down (%1)")
                                  .arg(failure));
            QMetaObject::invokeMethod(
                this, [this, write] { publishedWritten_ = std::max(publishedWritten_, write); },
                Qt::QueuedConnection);
        });
    return write;
}

void RecordingPipeline::onPublished(int number, const QStringList& removed,
                                    const QStringList& refused, const QString& feedLeft) {
    Publishing& work = publishing_[number];
    static const TFtpSession kNone;
    const TFtpSession* known = host_.accountOf(number);
    const TFtpSession& account = known ? *known : kNone;
    PublishedState& state = published_[number];
    const QByteArray feedHash = feedLeft.isEmpty() ? work.feedHash : QByteArray();
    if (!feedHash.isEmpty())
        state.feedHash = feedHash;
    // A file the server would not delete is not asked for again: it is gone
    // already, or someone else's to delete. Kept by its record's id, so that
    // a later recording of the same name is not taken for it.
    for (const ServerRemoval& removal : work.removing)
        if (removed.contains(removal.name) || refused.contains(removal.name))
            state.removed.insert(removal.id);
    work = {};
    earliestDue_.reset();
    const QString name = ProgrammeNameOr(account.Name, number);
    const QString place =
        ServerCopy{account.Server, account.UserName, account.UploadPath, {}}.placeText();
    QStringList said;
    if (!feedHash.isEmpty())
        said << QStringLiteral("Published the feed of %1 (%2 on %3)")
                    .arg(name, FeedFileName(account.Name), place);
    if (!removed.isEmpty())
        said << QStringLiteral("deleted from the server (%1): %2")
                    .arg(place, removed.join(QStringLiteral(", ")));
    if (!refused.isEmpty())
        said << QStringLiteral("the server did not delete %1")
                    .arg(refused.join(QStringLiteral(", ")));
    QString text = said.join(QStringLiteral("; "));
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
        // In the log too: what left the server is worth finding later.
        Notice notice;
        notice.kind = Notice::Kind::Info;
        notice.programme = name;
        notice.message = text;
        notice.shown = Notice::Shown::StatusLine;
        records_.notifier().tell(notice);
    }
    writePublishedState();
    if (!feedLeft.isEmpty()) {
        // Once a run in a box: the user has to act (remove that feed, or give
        // the programme a directory of its own); the log has it every time.
        Notice notice;
        notice.kind = Notice::Kind::Warning;
        notice.programme = name;
        notice.message = QStringLiteral("The feed of %1 was not published on %2: %3. Tavrel "
                                        "leaves it as it is; give %1 an upload directory of its "
                                        "own, or remove that feed, and Tavrel publishes its own")
                             .arg(name, place, feedLeft);
        notice.shown = toldOfFeedLeft_.contains(number) ? Notice::Shown::StatusLine
                                                        : Notice::Shown::MessageBox;
        toldOfFeedLeft_.insert(number);
        records_.notifier().tell(notice);
    }
}

void RecordingPipeline::onPublishFailed(int number, const QString& text) {
    Publishing& work = publishing_[number];
    ++work.failures;
    work.due = clock_.now().addSecs(RetryDelaySeconds(work.failures));
    earliestDue_.reset();
    const TFtpSession* account = host_.accountOf(number);
    records_.notifier().status(
        QStringLiteral("Publishing the feed of %1 failed: %2; next try at %3")
            .arg(account ? account->Name : QString(), text,
                 work.due.toString(QStringLiteral("HH:mm"))));
}

// Only MP3s whose records say they are on the server, named by the program
// for their programme; never a WAV, never one still to upload, never a file
// of the user's.
void RecordingPipeline::removeOldLocalCopies() {
    if (!keepDays_)
        return;
    const QDateTime at = clock_.now();
    QStringList gone;
    const NewestFirst history = records_.newestFirst();
    while (const std::optional<RecordingRecord> r = history()) {
        if (!MayRemoveLocalCopy(*r, at, *keepDays_))
            continue;
        const QString path = Mp3Dir() + r->mp3Name;
        if (QFileInfo(path).isFile() && QFile::remove(path))
            gone << r->mp3Name;
    }
    if (!gone.isEmpty()) {
        Notice notice;
        notice.kind = Notice::Kind::Info;
        notice.shown = Notice::Shown::StatusLine;
        notice.message = QStringLiteral("Removed %1 MP3 file(s) uploaded more than %2 day(s) ago "
                                        "from this computer: %3")
                             .arg(gone.size())
                             .arg(*keepDays_)
                             .arg(gone.join(QStringLiteral(", ")));
        records_.notifier().tell(notice);
    }
}
