// What a programme's podcast feed costs after each upload: writing the feed
// of N episodes (default 1,000, about three years of a daily programme), and
// the whole step the engine takes, from reading which recordings are on the
// server out of the archived records to the feed's bytes.
// Usage: bench_feed [episodes]
#include "PodcastFeed.h"
#include "RecordingQueue.h"
#include "Retention.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

RecordingRecord Uploaded(const QDateTime& start, int n) {
    RecordingRecord r;
    r.id = start.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral("-p1");
    r.name = QStringLiteral("Rock & Roll <Live> \"Q\"");
    r.plannedStart = start.addSecs(-10);
    r.plannedEnd = start.addSecs(3610);
    r.startedAt = r.plannedStart;
    r.endedAt = r.plannedEnd;
    r.mp3Name = start.toString(QStringLiteral("yyMMdd-HHmm")) +
                QStringLiteral("-Rock _ Roll _Live_ _Q_.mp3");
    r.wavName = r.mp3Name.chopped(4) + QStringLiteral(".wav");
    r.stage = RecordingRecord::Stage::Uploaded;
    r.recordText = r.uploadText = QStringLiteral("done");
    r.mp3Bytes = 57600000 + n;
    return r;
}

FeedEpisode EpisodeOf(const RecordingRecord& r) {
    return {r.id,
            r.name + QStringLiteral(", ") + r.startedAt.toString(QStringLiteral("yyyy-MM-dd")),
            r.mp3Name,
            r.mp3Bytes,
            r.plannedStart.addSecs(10),
            r.startedAt.secsTo(r.endedAt)};
}

// The median of `runs` timings of `work`, in milliseconds.
template <class Work> double MedianMs(int runs, Work work) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int episodes = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;
    const FeedChannel channel{QStringLiteral("Rock & Roll <Live> \"Q\""),
                              QStringLiteral("https://example.org/radio/"),
                              QStringLiteral("Recordings of Rock & Roll"),
                              QStringLiteral("Rock & Roll"), QStringLiteral("de-DE")};
    const QDateTime first(QDate(2024, 1, 1), QTime(7, 0));
    QList<RecordingRecord> records;
    QList<FeedEpisode> items;
    for (int i = episodes - 1; i >= 0; --i) {
        records.append(Uploaded(first.addDays(i), i));
        items.append(EpisodeOf(records.last()));
    }

    QByteArray feed;
    const double writeMs = MedianMs(11, [&] { feed = WritePodcastFeed(channel, items); });
    std::printf("feed of %d episodes: %.2f ms to write (median of 11), %lld bytes\n", episodes,
                writeMs, static_cast<long long>(feed.size()));

    // The same from the records, as the engine does it: every one archived.
    QTemporaryDir dir;
    RecordingQueue queue(dir.path() + u'/');
    queue.load(first);
    for (auto it = records.crbegin(); it != records.crend(); ++it)
        queue.put(*it);
    queue.archiveFinished();
    queue.flush(std::chrono::minutes(5));
    const double fromRecordsMs = MedianMs(5, [&] {
        qint64 i = 0;
        const qint64 n = queue.historySize();
        const NewestFirst history = [&]() -> std::optional<RecordingRecord> {
            while (i < n)
                if (auto r = queue.historyAt(i++))
                    return r;
            return std::nullopt;
        };
        const ServerPlan plan = PlanServer(history, 1, std::nullopt, {}, {});
        QList<FeedEpisode> listed;
        for (const RecordingRecord& r : plan.episodes)
            listed.append(EpisodeOf(r));
        feed = WritePodcastFeed(channel, listed);
    });
    std::printf("from %lld archived records to the feed: %.2f ms (median of 5)\n",
                static_cast<long long>(queue.historySize()), fromRecordsMs);
    return 0;
}
