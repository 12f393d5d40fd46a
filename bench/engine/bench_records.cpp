// What the durable records cost: the engine's start-up in a folder that holds
// many finished recordings, beside the same in an empty folder (the first
// start moves the finished records to the archive; the later ones read only
// the working set), one page of the history at the newest end and in the
// middle, and the bytes and syncs one recording's records take on its way
// from the first second to the server. The resident memory after start-up is
// that of a process of its own for each folder, beside an empty folder's:
// the first start's move to the archive would mask it otherwise.
// Usage: bench_records [records]   (default 10000)
#include "CycleEngine.h"
#include "RecordingQueue.h"
#include "ProgramDir.h"
#include "RecordingStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <vector>

namespace {

RecordingRecord Finished(const QDateTime& start, const QString& id) {
    RecordingRecord r;
    r.id = id;
    r.name = QStringLiteral("Morning News");
    r.plannedStart = start;
    r.plannedEnd = start.addSecs(3620);
    r.startedAt = start;
    r.endedAt = start.addSecs(3620);
    r.mp3Name = start.toString(QStringLiteral("yyMMdd-HHmm")) + QStringLiteral("-Morning News.mp3");
    r.wavName = r.mp3Name.chopped(4) + QStringLiteral(".wav");
    r.stage = RecordingRecord::Stage::Uploaded;
    r.recordText = QStringLiteral("done");
    r.uploadText = QStringLiteral("done");
    return r;
}

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A line of /proc/self/status ("VmRSS", "VmHWM"), in kB.
long StatusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray head = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(head))
            return line.mid(head.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The engine's start-up in the program directory as it stands, in ms.
double StartUpMs(qint64* historySize = nullptr) {
    QElapsedTimer timer;
    timer.start();
    CycleEngine engine{CycleServices{}};
    engine.Start();
    const double ms = timer.nsecsElapsed() / 1e6;
    if (historySize)
        *historySize = engine.historySize();
    engine.Shutdown();
    return ms;
}

// Run as "--one-start <folder>": one start-up in a process of its own, and
// the resident memory once it has started, engine and all.
int OneStart(const QString& folder) {
    UseExecutablePath(folder + QStringLiteral("/tavrel"));
    CycleEngine engine{CycleServices{}};
    engine.Start();
    std::printf("%ld %ld\n", StatusKb("VmRSS"), StatusKb("VmHWM"));
    engine.Shutdown();
    return 0;
}

// The resident memory after start-up in `folder`, in kB: the median of
// three processes, each printed.
long ResidentAfterStartKb(const QString& folder, const char* what) {
    std::vector<long> resident;
    for (int run = 1; run <= 3; ++run) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--one-start"), folder});
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            return -1;
        const QList<QByteArray> kb = child.readAllStandardOutput().trimmed().split(' ');
        resident.push_back(kb.value(0).toLong());
        std::printf("resident memory after start-up %s %d: %.1f MB (peak %.1f MB)\n", what, run,
                    resident.back() / 1024.0, kb.value(1).toLong() / 1024.0);
    }
    std::sort(resident.begin(), resident.end());
    return resident[1];
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], "--one-start") == 0)
        return OneStart(QString::fromLocal8Bit(argv[2]));
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    long emptyResidentKb = -1;
    std::vector<double> emptyMs, fullMs;
    {
        QTemporaryDir empty;
        UseExecutablePath(empty.filePath(QStringLiteral("tavrel")));
        StartUpMs(); // the first start of a process pays for more than the folder
        for (int run = 1; run <= 3; ++run) {
            emptyMs.push_back(StartUpMs());
            std::printf("start-up in an empty folder %d: %.1f ms\n", run, emptyMs.back());
        }
        emptyResidentKb = ResidentAfterStartKb(empty.path(), "in an empty folder");
    }
    QTemporaryDir dir;
    UseExecutablePath(dir.filePath(QStringLiteral("tavrel")));

    // A folder after `count` recordings, one every two hours (100,000 of them
    // reach from 2000 into 2022): a record and an MP3 for each.
    {
        RecordingStore store(ProgramDir() + RecordingStore::kFolderName + u'/');
        const QDateTime first(QDate(2000, 1, 1), QTime(6, 0));
        for (int day = 0; day < count; ++day) {
            const QDateTime start = first.addSecs(qint64(day) * 2 * 3600);
            const RecordingRecord r = Finished(start, store.newId(start, 1));
            // Written without the syncs: setting the folder up is not what is measured.
            QFile file(store.folder() + r.id + QStringLiteral(".json"));
            if (day == 0)
                store.save(r);
            else if (file.open(QIODevice::WriteOnly))
                file.write(QJsonDocument(r.toJson()).toJson(QJsonDocument::Compact));
            QFile mp3(ProgramDir() + r.mp3Name);
            if (mp3.open(QIODevice::WriteOnly))
                mp3.write("ID3");
        }
    }
    std::printf("records: %d finished recordings, an MP3 each\n", count);

    for (int run = 1; run <= 4; ++run) {
        qint64 rows = 0;
        const double ms = StartUpMs(&rows);
        if (run > 1)
            fullMs.push_back(ms);
        std::printf("start-up %d: %.1f ms (%lld recordings in the history)%s\n", run, ms, rows,
                    run == 1 ? ", moving them to the archive" : "");
    }
    std::sort(emptyMs.begin(), emptyMs.end());
    std::sort(fullMs.begin(), fullMs.end());
    std::printf("start-up (medians, the later starts): %.1f ms with %d recordings, %.1f ms in an "
                "empty folder: ratio %.0f\n",
                fullMs[1], count, emptyMs[1], fullMs[1] / std::max(emptyMs[1], 0.001));
    {
        CycleEngine engine{CycleServices{}};
        engine.Start();
        for (const qint64 first : {qint64(0), qint64(0), engine.historySize() / 2}) {
            QElapsedTimer timer;
            timer.start();
            const auto page = engine.historyPage(first, 2);
            std::printf("one page of the history at row %lld: %.3f ms (%lld rows)\n", first,
                        timer.nsecsElapsed() / 1e6, qint64(page.size()));
        }
        engine.Shutdown();
    }
    {
        // A clock set back to a time the archive has seen: the names of every
        // finished recording are read once, so that none is given again.
        RecordingQueue queue(ProgramDir());
        queue.load(QDateTime::currentDateTime());
        QElapsedTimer timer;
        timer.start();
        const QString stem = queue.unusedStem(QStringLiteral("000101-0000-Talk"));
        std::printf("a name checked against every finished recording (a clock set back): %.1f ms "
                    "(%s)\n",
                    timer.nsecsElapsed() / 1e6, qPrintable(stem));
    }
    std::printf("peak RSS: %ld kB\n", PeakRssKb());
    const long residentKb = ResidentAfterStartKb(dir.path(), "with the records");
    std::printf("resident memory after start-up (medians): %.1f MB with %d recordings, %.1f MB in "
                "an empty folder: +%.1f MB, ratio %.2f\n",
                residentKb / 1024.0, count, emptyResidentKb / 1024.0,
                (residentKb - emptyResidentKb) / 1024.0, double(residentKb) / emptyResidentKb);

    // One recording's records, as the cycle writes them: at the start, after
    // the save, after the conversion, after the store.
    RecordingStore store(ProgramDir() + QStringLiteral("one/"));
    RecordingRecord r = Finished(QDateTime(QDate(2030, 1, 1), QTime(6, 0)), QStringLiteral("one"));
    const RecordingRecord::Stage stages[] = {
        RecordingRecord::Stage::Capturing, RecordingRecord::Stage::Captured,
        RecordingRecord::Stage::Converted, RecordingRecord::Stage::Uploaded};
    QElapsedTimer timer;
    timer.start();
    for (const RecordingRecord::Stage stage : stages) {
        r.stage = stage;
        store.save(r);
    }
    std::printf("one recording: %d record writes, %lld bytes, %lld syncs, %.2f ms in all\n",
                int(std::size(stages)), store.costs().bytesWritten, store.costs().syncs,
                timer.nsecsElapsed() / 1e6);
    return 0;
}
