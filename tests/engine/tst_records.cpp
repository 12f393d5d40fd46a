// The durable records: what one write leaves on disk, what a later run reads
// back, and what it does with a record that someone or something damaged.
#include "EarlierRuns.h"
#include "Failure.h"
#include "Mp3FileName.h"
#include "ProgramDir.h"
#include "RecordingQueue.h"
#include "RecordingStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <ctime>
#include <future>
#include <mutex>

namespace {

QDateTime At(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

RecordingRecord Sample(const QString& id, RecordingRecord::Stage stage) {
    RecordingRecord r;
    r.id = id;
    r.programme = 2;
    r.name = QStringLiteral("Nachtcafé \"live\"");
    r.plannedStart = At("2007-12-23T09:29:50.000");
    r.plannedEnd = At("2007-12-23T09:32:10.000");
    r.startedAt = At("2007-12-23T09:29:50.013");
    r.endedAt = At("2007-12-23T09:32:10.104");
    r.wavName = QStringLiteral("071223-0930-Nachtcafé.wav");
    r.mp3Name = QStringLiteral("071223-0930-Nachtcafé.mp3");
    r.stage = stage;
    r.recordText = QStringLiteral("gaps");
    r.uploadText = QStringLiteral("failed");
    r.failures = 2;
    r.nextTry = At("2007-12-23T09:47:10.000");
    r.lastError = QStringLiteral("550 No such directory.");
    r.note = QStringLiteral("the computer was asleep from 09:30:00 to 09:31:00");
    return r;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The ids of every recording the queue shows, newest first.
QStringList HistoryIds(const RecordingQueue& queue) {
    QStringList ids;
    for (qint64 i = 0; i < queue.historySize(); ++i)
        ids << queue.historyAt(i)->id;
    return ids;
}

} // namespace

class TestRecords : public QObject {
    Q_OBJECT

private slots:
    // The writer's thread keeps the order the steps were given in, writes
    // only the newest state of a record that waits, and runs what must come
    // after the writes only after them.
    void writesKeepTheirOrder() {
        RecordWriter writer(std::chrono::milliseconds(10));
        std::mutex mutex;
        QStringList done;
        const auto step = [&](const QString& what) {
            return [&, what] {
                std::lock_guard lock(mutex);
                done << what;
            };
        };
        std::promise<void> began, release;
        std::shared_future<void> released = release.get_future().share();
        writer.enqueue(QStringLiteral("a"), [&, released] {
            began.set_value();
            released.wait(); // holds the line while the next steps come
            std::lock_guard lock(mutex);
            done << QStringLiteral("a1");
        });
        began.get_future().wait(); // a step under way is never replaced
        writer.enqueue(QStringLiteral("a"), step(QStringLiteral("a2")));
        writer.enqueue(QStringLiteral("b"), step(QStringLiteral("b1")));
        writer.enqueue(QStringLiteral("a"), step(QStringLiteral("a3"))); // replaces a2 in its place
        qsizetype doneBeforeAfter = -1;
        writer.afterWrites([&] {
            std::lock_guard lock(mutex);
            doneBeforeAfter = done.size();
        });
        writer.enqueue(QString(), step(QStringLiteral("c")));
        release.set_value();
        QVERIFY(writer.flush(std::chrono::seconds(10)));
        QCOMPARE(done, QStringList({"a1", "a3", "b1", "c"}));
        QTRY_VERIFY(doneBeforeAfter >= 3); // "c" may be written by then too
    }

    // A disk that takes no record: the records stay in memory, the failure is
    // told once, and every record reaches the disk, in its newest state,
    // once the disk takes them again.
    void aRefusingDiskLosesNoRecord() {
        QTemporaryDir dir;
        const QString folder = dir.filePath("_recordings/");
        RecordingQueue queue(dir.path() + u'/', std::chrono::milliseconds(20));
        queue.load(At("2007-12-24T08:00:00.000"));
        QSignalSpy failed(&queue.writer(), &RecordWriter::writeFailed);
        QSignalSpy resumed(&queue.writer(), &RecordWriter::writesResumed);
        QVERIFY(QDir(folder).removeRecursively());
        WriteFile(dir.filePath("_recordings"), "in the way"); // no folder can be made

        queue.put(Sample("1", RecordingRecord::Stage::Capturing));
        queue.put(Sample("2", RecordingRecord::Stage::Captured));
        queue.put(Sample("1", RecordingRecord::Stage::Captured));
        QTRY_COMPARE(failed.size(), 1);
        QVERIFY(failed.at(0).at(0).toString().contains("_recordings"));
        QTest::qWait(200); // many tries, one message
        QCOMPARE(failed.size(), 1);
        QCOMPARE(queue.find("1")->stage, RecordingRecord::Stage::Captured);
        QVERIFY(!queue.flush(std::chrono::milliseconds(50)));

        QVERIFY(QFile::remove(dir.filePath("_recordings")));
        QVERIFY(queue.flush());
        QTRY_COMPARE(resumed.size(), 1);
        RecordingQueue again(dir.path() + u'/');
        again.load(At("2007-12-24T08:00:00.000"));
        QCOMPARE(again.all().size(), 2);
        QCOMPARE(again.find("1")->stage, RecordingRecord::Stage::Captured);
        QVERIFY(QFile::exists(folder + "2.json"));
    }

    // A fresh folder: the records' folder is there once the records are read,
    // and a file beside them that the disk keeps refusing (what reached a
    // feed's server) holds back no record behind it, and its last state
    // still reaches the disk once the disk takes it.
    void aFailingFileBesideTheRecordsHoldsBackNone() {
        QTemporaryDir dir;
        RecordingQueue queue(dir.path() + u'/', std::chrono::milliseconds(20));
        queue.load(At("2007-12-24T08:00:00.000"));
        QVERIFY(QFileInfo(dir.filePath("_recordings")).isDir());
        QSignalSpy failed(&queue.writer(), &RecordWriter::writeFailed);
        QSignalSpy resumed(&queue.writer(), &RecordWriter::writesResumed);
        std::atomic<bool> diskTakesIt = false;
        std::atomic<int> written = 0;
        const auto beside = [&](int state) {
            return [&, state] {
                if (!diskTakesIt)
                    throw Failure(QStringLiteral("refused"));
                written = state;
            };
        };
        queue.writeBeside(QStringLiteral("published.state"), beside(1));
        queue.put(Sample("1", RecordingRecord::Stage::Capturing));
        queue.writeBeside(QStringLiteral("published.state"), beside(2));
        queue.put(Sample("2", RecordingRecord::Stage::Captured));
        QTRY_VERIFY(QFile::exists(dir.filePath("_recordings/1.json")));
        QTRY_VERIFY(QFile::exists(dir.filePath("_recordings/2.json")));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(resumed.size(), 0); // the file beside them still waits
        diskTakesIt = true;
        QVERIFY(queue.flush());
        QCOMPARE(written.load(), 2);
        QTRY_COMPARE(resumed.size(), 1);
    }

    // What the folder holds that Tavrel named itself: only those files are
    // ever taken over as recordings; the rest is the user's.
    void recordingFileNames_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("programmes");
        QTest::addColumn<bool>("ours");
        const QStringList kbs{"KBS1"};
        const QString longName(300, u'x');
        QString longStem = Mp3FileNameFor(At("2007-12-23T09:30:00.000"), longName);
        longStem.chop(4);
        QTest::newRow("an MP3") << "071223-0930-KBS1.mp3" << kbs << true;
        QTest::newRow("a WAV") << "071223-0930-KBS1.wav" << kbs << true;
        QTest::newRow("a second in one minute") << "071223-0930-KBS1-2.mp3" << kbs << true;
        QTest::newRow("the tenth") << "071223-0930-KBS1-10.wav" << kbs << true;
        QTest::newRow("the second programme's")
            << "071223-0930-Nachtcafé.mp3" << QStringList{"KBS1", "Nachtcafé"} << true;
        QTest::newRow("a name made file-safe")
            << "071223-0930-a_b.mp3" << QStringList{"a/b"} << true;
        QTest::newRow("a long name, shortened")
            << longStem + ".mp3" << QStringList{longName} << true;
        QTest::newRow("a long name, shortened, second")
            << FitFileName(longStem, "-2.mp3") << QStringList{longName} << true;
        QTest::newRow("named by an earlier version, quotes")
            << "071223-0930-Talk \"A\" \"B\".wav" << QStringList{"Talk \"A\" \"B\""} << true;
        QTest::newRow("named by an earlier version, percent")
            << "071223-0930-100% fun.mp3" << QStringList{"100% fun"} << true;
        QTest::newRow("named by an earlier version, second")
            << "071223-0930-100% fun-2.mp3" << QStringList{"100% fun"} << true;
        QTest::newRow("the user's jingle") << "jingle.wav" << kbs << false;
        QTest::newRow("the user's notes") << "notes.mp3" << kbs << false;
        QTest::newRow("another programme's") << "071223-0930-Other.mp3" << kbs << false;
        QTest::newRow("no such date") << "071323-0930-KBS1.mp3" << kbs << false;
        QTest::newRow("no such time") << "071223-2460-KBS1.mp3" << kbs << false;
        QTest::newRow("not our numbering") << "071223-0930-KBS1-1.mp3" << kbs << false;
        QTest::newRow("capital extension") << "071223-0930-KBS1.MP3" << kbs << false;
        QTest::newRow("another extension") << "071223-0930-KBS1.ogg" << kbs << false;
        QTest::newRow("a copy") << "071223-0930-KBS1 (copy).mp3" << kbs << false;
    }
    void recordingFileNames() {
        QFETCH(QString, file);
        QFETCH(QStringList, programmes);
        QFETCH(bool, ours);
        QCOMPARE(EarlierRuns::IsRecordingFileName(file, programmes), ours);
    }

    void aRecordReadsBackAsWritten() {
        QTemporaryDir dir;
        RecordingStore store(dir.filePath("_recordings/"));
        const RecordingRecord written = Sample("20071223-092950-p2", RecordingRecord::Stage::Converted);
        store.save(written);
        QCOMPARE(store.costs().syncs, 2); // the file, then the folder that names it
        QVERIFY(store.costs().bytesWritten > 100);
        const RecordingStore::Loaded loaded = RecordingStore(store.folder()).loadAll();
        QCOMPARE(loaded.setAside, QStringList());
        QCOMPARE(loaded.records.size(), 1);
        QCOMPARE(QJsonDocument(loaded.records[0].toJson()), QJsonDocument(written.toJson()));
        // Nothing but the record is left in the folder: no temporary file.
        QCOMPARE(QDir(store.folder()).entryList(QDir::Files), QStringList{"20071223-092950-p2.json"});
    }

    void idsAreNeverReused() {
        QTemporaryDir dir;
        RecordingStore store(dir.filePath("_recordings/"));
        const QDateTime at = At("2007-12-23T09:29:50.000");
        const QString first = store.newId(at, 1);
        QCOMPARE(first, QStringLiteral("20071223-092950-p1"));
        store.save(Sample(first, RecordingRecord::Stage::Uploaded));
        QCOMPARE(store.newId(at, 1), QStringLiteral("20071223-092950-p1-2"));
        QCOMPARE(store.newId(at, 2), QStringLiteral("20071223-092950-p2"));
    }

    // A record that cannot be read costs that record only: it is moved
    // aside under a name that says so, and every other record still loads.
    void damagedRecordsAreSetAside_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("why");
        QTest::newRow("cut off") << QByteArray("{\"id\": \"x") << "";
        QTest::newRow("not an object") << QByteArray("[1, 2]") << "not a record";
        QTest::newRow("unknown stage")
            << QByteArray(R"({"id": "bad", "stage": "finished"})") << "not a record";
        QTest::newRow("id of another file")
            << QByteArray(R"({"id": "other", "stage": "uploaded"})") << "not a record";
        QTest::newRow("a path for the WAV")
            << QByteArray(R"({"id": "bad", "stage": "captured", "wav": "../../etc/x.wav"})")
            << "not a record";
        QTest::newRow("captured with no WAV")
            << QByteArray(R"({"id": "bad", "stage": "captured"})") << "not a record";
        QTest::newRow("huge") << QByteArray(100 * 1024, ' ') << "too large";
    }
    void damagedRecordsAreSetAside() {
        QFETCH(QByteArray, content);
        QFETCH(QString, why);
        QTemporaryDir dir;
        RecordingStore store(dir.filePath("_recordings/"));
        store.save(Sample("good", RecordingRecord::Stage::Captured));
        WriteFile(store.folder() + "bad.json", content);
        const RecordingStore::Loaded loaded = store.loadAll();
        QCOMPARE(loaded.records.size(), 1);
        QCOMPARE(loaded.records[0].id, QStringLiteral("good"));
        QCOMPARE(loaded.setAside.size(), 1);
        QVERIFY2(loaded.setAside[0].contains("bad.json.damaged") && loaded.setAside[0].contains(why),
                 qPrintable(loaded.setAside[0]));
        QVERIFY(QFile::exists(store.folder() + "bad.json.damaged"));
        QVERIFY(!QFile::exists(store.folder() + "bad.json"));
        QCOMPARE(store.loadAll().setAside, QStringList()); // said once
    }

    void aFolderThatTakesNoRecordSaysSo() {
        QTemporaryDir dir;
        WriteFile(dir.filePath("_recordings"), "a file where the folder goes");
        RecordingStore store(dir.filePath("_recordings/"));
        try {
            store.save(Sample("x", RecordingRecord::Stage::Captured));
            QFAIL("the save did not fail");
        } catch (const std::exception& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains("_recordings"), e.what());
        }
    }

    // Work a run left under way is due at once in the next; work that
    // failed waits 5 min, 15 min, then an hour.
    void theQueue() {
        QTemporaryDir dir;
        {
            RecordingStore store(dir.filePath("_recordings/"));
            RecordingRecord underWay = Sample("a", RecordingRecord::Stage::Captured);
            underWay.nextTry = QDateTime();
            store.save(underWay);
            store.save(Sample("b", RecordingRecord::Stage::Uploaded));
        }
        RecordingQueue queue(dir.path() + u'/');
        const QDateTime now = At("2007-12-24T08:00:00.000");
        QCOMPARE(queue.load(now), QStringList());
        QCOMPARE(queue.items().size(), 1);
        QCOMPARE(queue.items()[0].nextTry, now);
        QCOMPARE(queue.due(now)->id, QStringLiteral("a"));
        QVERIFY(queue.contains("071223-0930-Nachtcafé.mp3"));

        for (const int waitMinutes : {60, 60}) { // failures 3 and 4 (the sample had 2)
            queue.failed("a", now, "refused");
            QCOMPARE(queue.find("a")->nextTry, now.addSecs(waitMinutes * 60));
        }
        QVERIFY(!queue.due(now.addSecs(3599)));
        QVERIFY(queue.due(now.addSecs(3600)));
        QCOMPARE(RetryDelaySeconds(1), 5 * 60);
        QCOMPARE(RetryDelaySeconds(2), 15 * 60);
        QCOMPARE(RetryDelaySeconds(3), 60 * 60);

        // The cycle takes it up: no next try while it works on it.
        RecordingRecord working = *queue.find("a");
        working.nextTry = QDateTime();
        queue.put(working);
        QVERIFY(queue.isEmpty());
        QVERIFY(!queue.due(now.addDays(1)));
    }

    // Finished records leave the working set for the archive, oldest first
    // and only while nothing older is unfinished; the history still reads
    // every one of them, newest first.
    // A clock that comes round to a minute it has recorded already (set back,
    // a zone moved west) gives the new recording an id and a name of its
    // own, also against the finished records of the archive, whose MP3 may
    // have left the folder; this run's, a later run's, and one whose archive
    // was written before its latest time was kept.
    void aClockThatComesRoundReusesNoIdNorName_data() {
        QTest::addColumn<bool>("laterRun");
        QTest::addColumn<bool>("latestFileLost");
        QTest::newRow("same run") << false << false;
        QTest::newRow("later run") << true << false;
        QTest::newRow("archive of an older version") << true << true;
    }
    void aClockThatComesRoundReusesNoIdNorName() {
        QFETCH(bool, laterRun);
        QFETCH(bool, latestFileLost);
        QTemporaryDir dir;
        UseExecutablePath(dir.filePath("tavrel"));
        const auto back = qScopeGuard([] { UseExecutablePath({}); });
        auto queue = std::make_unique<RecordingQueue>(dir.path() + u'/');
        queue->load(At("2027-01-05T19:00:00.000"));
        const QDateTime startedAt = At("2027-01-05T19:48:50.000");
        RecordingRecord first = Sample(queue->newId(startedAt, 1), RecordingRecord::Stage::Uploaded);
        first.startedAt = startedAt;
        first.mp3Name = queue->unusedStem(QStringLiteral("270105-1949-News")) + ".mp3";
        first.wavName.clear();
        QCOMPARE(first.mp3Name, QStringLiteral("270105-1949-News.mp3"));
        queue->put(first);
        // Two more recordings finish later: the archive's newest is not the one met again.
        queue->put(Sample("20270105-200000-p1", RecordingRecord::Stage::Uploaded));
        queue->archiveFinished();
        QVERIFY(queue->flush());
        QTRY_COMPARE(queue->archive().size(), 2);
        if (laterRun) {
            queue.reset();
            if (latestFileLost)
                QVERIFY(QFile::remove(dir.filePath("_recordings/finished.latest")));
            queue = std::make_unique<RecordingQueue>(dir.path() + u'/');
            queue->load(At("2027-01-05T19:40:00.000"));
        }
        QCOMPARE(queue->all().size(), 0);
        QCOMPARE(queue->newId(startedAt, 1), QStringLiteral("20270105-194850-p1-2"));
        QCOMPARE(queue->unusedStem(QStringLiteral("270105-1949-News")),
                 QStringLiteral("270105-1949-News-2"));
        // A time the archive has not seen is used as it is.
        QCOMPARE(queue->newId(At("2027-01-06T19:48:50.000"), 1),
                 QStringLiteral("20270106-194850-p1"));
        QVERIFY(QFile::exists(dir.filePath("_recordings/finished.latest")));
    }

    // A record keeps each time with its offset: read again after the zone
    // changed, it is the same moment, and its programme's date is that of
    // the zone it was recorded in; a record of an older version, without
    // offsets, is read in the local zone as before. The programme's start is
    // its own whole minute, also for a programme at midnight whose capture
    // began the evening before.
    void timesKeepTheirZone() {
        const QByteArray zoneBefore = qgetenv("TZ");
        const auto back = qScopeGuard([&] {
            qputenv("TZ", zoneBefore);
            tzset();
        });
        qputenv("TZ", "Europe/Berlin");
        tzset();
        RecordingRecord r = Sample("1", RecordingRecord::Stage::Uploaded);
        r.plannedStart = QDateTime(QDate(2027, 1, 8), QTime(23, 59, 50));
        r.startedAt = r.plannedStart.addMSecs(13);
        const qint64 moment = r.startedAt.toMSecsSinceEpoch();
        const QJsonObject json = r.toJson();
        QVERIFY2(json.value("plannedStart").toString().endsWith("+01:00"),
                 qPrintable(json.value("plannedStart").toString()));
        QJsonObject old = json;
        old.insert("plannedStart", "2027-01-08T23:59:50.000");

        qputenv("TZ", "America/New_York");
        tzset();
        const auto read = RecordingRecord::fromJson(json);
        QVERIFY(read);
        QCOMPARE(read->startedAt.toMSecsSinceEpoch(), moment);
        QCOMPARE(ProgrammeStartOf(*read).toString("yyyyMMdd HH:mm:ss"),
                 QStringLiteral("20270109 00:00:00"));
        const auto readOld = RecordingRecord::fromJson(old);
        QVERIFY(readOld);
        QCOMPARE(readOld->plannedStart.toString("yyyyMMdd HH:mm:ss"),
                 QStringLiteral("20270108 23:59:50"));
        QCOMPARE(readOld->plannedStart.offsetFromUtc(), -5 * 3600);
        // A late start is still named after its programme's own start.
        RecordingRecord late = *read;
        late.startedAt = late.plannedStart.addSecs(75);
        QCOMPARE(ProgrammeStartOf(late), ProgrammeStartOf(*read));
    }

    void finishedRecordsGoToTheArchive() {
        QTemporaryDir dir;
        const QString folder = dir.filePath("_recordings/");
        RecordingQueue queue(dir.path() + u'/');
        queue.load(At("2007-12-24T08:00:00.000"));
        for (const char* id : {"1", "2", "4"})
            queue.put(Sample(id, RecordingRecord::Stage::Uploaded));
        queue.put(Sample("3", RecordingRecord::Stage::Converted)); // still to upload
        queue.archiveFinished();
        // The history reads them at once, before the writer has them on disk.
        QCOMPARE(HistoryIds(queue), QStringList({"4", "3", "2", "1"}));
        QVERIFY(queue.flush());
        QTRY_COMPARE(queue.archive().size(), 2);
        QCOMPARE(queue.all().size(), 2); // "3" holds "4" back
        QVERIFY(!QFile::exists(folder + "1.json"));
        QVERIFY(QFile::exists(folder + "4.json"));
        QCOMPARE(HistoryIds(queue), QStringList({"4", "3", "2", "1"}));

        queue.put(Sample("3", RecordingRecord::Stage::Uploaded));
        queue.archiveFinished();
        QCOMPARE(queue.all().size(), 0);
        QCOMPARE(HistoryIds(queue), QStringList({"4", "3", "2", "1"}));
        QCOMPARE(queue.historyAt(0)->name, QStringLiteral("Nachtcafé \"live\""));

        // A new run reads none of them, and shows them all.
        QVERIFY(queue.flush());
        RecordingQueue again(dir.path() + u'/');
        again.load(At("2007-12-25T08:00:00.000"));
        QCOMPARE(again.all().size(), 0);
        QCOMPARE(again.historySize(), 4);
        QCOMPARE(again.historyAt(3)->id, QStringLiteral("1"));
    }

    // A run that ended in the middle of archiving: a record in both places,
    // a line the index lacks, part of an offset. Each shows once.
    void aCutShortArchiveIsMended() {
        QTemporaryDir dir;
        const QString folder = dir.filePath("_recordings/");
        {
            RecordingQueue queue(dir.path() + u'/');
            queue.load(At("2007-12-24T08:00:00.000"));
            for (const char* id : {"1", "2", "3"})
                queue.put(Sample(id, RecordingRecord::Stage::Uploaded));
            queue.archiveFinished();
        }
        // Killed after the archive took "3", before its file went.
        RecordingStore(folder).save(Sample("3", RecordingRecord::Stage::Uploaded));
        // Killed between the two appends of "4": its line, no offset; then
        // part of the offset of a fifth.
        {
            QFile log(folder + "finished.log");
            QVERIFY(log.open(QIODevice::Append));
            log.write(QJsonDocument(Sample("4", RecordingRecord::Stage::Missed).toJson())
                          .toJson(QJsonDocument::Compact) + '\n');
            log.write("{\"id\": \"5\", \"stage\"");
            QFile index(folder + "finished.idx");
            QVERIFY(index.open(QIODevice::Append));
            index.write("\1\2\3");
        }
        RecordingQueue queue(dir.path() + u'/');
        queue.load(At("2007-12-24T08:00:00.000"));
        QCOMPARE(queue.all().size(), 0);
        QVERIFY(queue.flush());
        QVERIFY(!QFile::exists(folder + "3.json"));
        QCOMPARE(queue.historySize(), 4);
        QCOMPARE(HistoryIds(queue), QStringList({"4", "3", "2", "1"}));
        QCOMPARE(QFile(folder + "finished.idx").size(), 4 * 8);
        // Archiving goes on after the mended end.
        queue.put(Sample("6", RecordingRecord::Stage::Failed));
        queue.archiveFinished();
        QCOMPARE(queue.historyAt(0)->id, QStringLiteral("6"));
        QCOMPARE(queue.historyAt(1)->id, QStringLiteral("4"));
    }
};

QTEST_MAIN(TestRecords)
#include "tst_records.moc"
