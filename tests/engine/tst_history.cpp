// The report rows driven alone: every recording the folder knows, newest
// first, a page at a time from the working set of records, the ones on their
// way to the archive and the archive itself, with this run's words laid over
// the records of this run's recordings.
#include "History.h"
#include "ProgramDir.h"
#include "RecordingQueue.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <memory>

namespace {

using Stage = RecordingRecord::Stage;

const QDate kFirstDay(2007, 1, 1);

// The n-th recording, one a day from 2007-01-01, at the stage given, with
// the words its record has for that stage.
RecordingRecord Recording(int n, Stage stage) {
    const QDate day = kFirstDay.addDays(n - 1);
    RecordingRecord r;
    r.id = day.toString(u"yyyyMMdd") + QStringLiteral("-092950-p1");
    r.name = QStringLiteral("KBS1");
    r.plannedStart = QDateTime(day, QTime(9, 29, 50));
    r.plannedEnd = QDateTime(day, QTime(9, 40, 10));
    r.startedAt = r.plannedStart.addMSecs(13);
    r.endedAt = r.plannedEnd.addMSecs(104);
    r.wavName = day.toString(u"yyMMdd") + QStringLiteral("-0930-KBS1.wav");
    r.mp3Name = day.toString(u"yyMMdd") + QStringLiteral("-0930-KBS1.mp3");
    r.stage = stage;
    r.recordText = QStringLiteral("done");
    r.uploadText = QStringLiteral("done");
    switch (stage) {
    case Stage::Captured:
    case Stage::Converted:
        r.uploadText = QStringLiteral("failed");
        r.failures = 1;
        r.lastError = QStringLiteral("530 Login incorrect.");
        r.nextTry = r.endedAt.addSecs(300);
        break;
    case Stage::Missed:
        r.recordText = QStringLiteral("missed");
        r.uploadText = QStringLiteral("none");
        r.wavName.clear();
        r.mp3Name.clear();
        r.note = QStringLiteral("Tavrel was not running");
        break;
    default:
        break;
    }
    return r;
}

// Which recording a row is, by its day.
int NumberOf(const HistoryRow& row) {
    return int(kFirstDay.daysTo(QDate::fromString(row.id.left(8), u"yyyyMMdd"))) + 1;
}

QList<int> Numbers(const QList<HistoryRow>& rows) {
    QList<int> numbers;
    for (const HistoryRow& row : rows)
        numbers << NumberOf(row);
    return numbers;
}

// `last` down to `first`, as the rows show them.
QList<int> NewestFirst(int last, int first = 1) {
    QList<int> numbers;
    for (int n = last; n >= first; --n)
        numbers << n;
    return numbers;
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// Holds the records' writer at the steps given so far until released, as a
// slow disk does: what was handed to the archive stays on its way there.
class HeldWriter {
public:
    explicit HeldWriter(RecordingQueue& queue) {
        queue.writeBeside(QStringLiteral("held"),
                          [held = release_.get_future().share()] { held.wait(); });
    }
    ~HeldWriter() { release(); }
    void release() {
        if (!released_)
            release_.set_value();
        released_ = true;
    }

private:
    std::promise<void> release_;
    bool released_ = false;
};

} // namespace

class TestHistory : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<RecordingQueue> queue_;
    std::unique_ptr<History> history_;

    // A run starts in the folder: the records read, no words of its own yet.
    void startRun() {
        history_.reset();
        queue_.reset();
        queue_ = std::make_unique<RecordingQueue>(dir_->path() + u'/');
        queue_->load(QDateTime(QDate(2009, 1, 1), QTime(8, 0)));
        history_ = std::make_unique<History>(*queue_);
    }

    // Puts the records and has the finished ones move to the archive, and
    // waits until they are there.
    void archive(const QList<RecordingRecord>& records) {
        for (const RecordingRecord& r : records)
            queue_->put(r);
        const qint64 before = queue_->archive().size();
        qint64 finished = 0;
        for (const RecordingRecord& r : queue_->all()) {
            if (!r.isFinished())
                break;
            ++finished;
        }
        queue_->archiveFinished();
        QVERIFY(queue_->flush());
        QTRY_COMPARE(queue_->archive().size(), before + finished);
    }

    // Every row, a page of `size` at a time, as the scroll bar reads them: a
    // page short of rows would leave the next page's first ones out.
    QList<int> paged(qint64 size) {
        QList<int> all;
        for (qint64 first = 0;; first += size) {
            const QList<HistoryRow> page = history_->page(first, size);
            if (page.isEmpty())
                break;
            all += Numbers(page);
        }
        return all;
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        UseExecutablePath(dir_->filePath("tavrel"));
        startRun();
    }
    void cleanup() {
        history_.reset();
        queue_.reset();
        UseExecutablePath({});
        dir_.reset();
    }

    // Every recording shows once, in order, whatever the page and wherever
    // its record is: the working set (a recording that waits holds every
    // newer one there) or the archive.
    void pagesThroughEveryRow_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("archived"); // the oldest ones
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<bool>("nextRun"); // read by the run after
        QTest::newRow("two a page, the working set alone") << 9 << 0 << 2 << false;
        QTest::newRow("two a page, across the archive's edge") << 9 << 4 << 2 << false;
        QTest::newRow("three a page, years of them, the next run") << 400 << 390 << 3 << true;
        QTest::newRow("all in the archive, the next run") << 30 << 30 << 7 << true;
        QTest::newRow("one page larger than all") << 5 << 2 << 10 << false;
    }
    void pagesThroughEveryRow() {
        QFETCH(int, total);
        QFETCH(int, archived);
        QFETCH(int, pageSize);
        QFETCH(bool, nextRun);
        QList<RecordingRecord> records;
        for (int n = 1; n <= total; ++n)
            records << Recording(n, n == archived + 1 ? Stage::Converted
                                    : n % 5 == 0      ? Stage::Missed
                                                      : Stage::Uploaded);
        archive(records);
        QCOMPARE(queue_->archive().size(), archived);
        if (nextRun)
            startRun();
        QCOMPARE(history_->size(), total);
        QCOMPARE(paged(pageSize), NewestFirst(total));
        QVERIFY(history_->page(total, 2).isEmpty());
        QCOMPARE(Numbers(history_->page(total - 1, 2)), QList<int>{1});
        if (archived > 0 && archived < total) // the working set's oldest, the archive's newest
            QCOMPARE(Numbers(history_->page(total - archived - 1, 2)),
                     (QList<int>{archived + 1, archived}));
    }

    // A page across both edges: the working set, the records the writer has
    // not yet put in the archive, and the archive; while the writer holds
    // them, once it has, and in the next run.
    void aPageAcrossTheEdges_data() {
        QTest::addColumn<int>("phase");
        QTest::newRow("on their way to the archive") << 0;
        QTest::newRow("in the archive") << 1;
        QTest::newRow("in the next run") << 2;
    }
    void aPageAcrossTheEdges() {
        QFETCH(int, phase);
        archive({Recording(1, Stage::Uploaded), Recording(2, Stage::Uploaded),
                 Recording(3, Stage::Uploaded)});
        auto held = std::make_unique<HeldWriter>(*queue_);
        int n = 4;
        for (const Stage stage :
             {Stage::Uploaded, Stage::Missed, Stage::Converted, Stage::Uploaded})
            queue_->put(Recording(n++, stage));
        queue_->archiveFinished(); // 4 and 5 go; 6 waits and holds 7
        QCOMPARE(queue_->archive().size(), 3);
        if (phase > 0) {
            held->release();
            QVERIFY(queue_->flush());
            QTRY_COMPARE(queue_->archive().size(), 5);
        }
        if (phase > 1)
            startRun();
        QCOMPARE(history_->size(), 7);
        QCOMPARE(Numbers(history_->page(0, 7)), NewestFirst(7));
        QCOMPARE(Numbers(history_->page(1, 2)), (QList<int>{6, 5})); // working set | archive
        QCOMPARE(Numbers(history_->page(3, 2)), (QList<int>{4, 3}));
        QCOMPARE(Numbers(history_->page(2, 4)), (QList<int>{5, 4, 3, 2}));
        const HistoryRow missed = history_->page(2, 1).first();
        QCOMPARE(missed.report.record, QStringLiteral("missed"));
        QCOMPARE(missed.report.date, QStringLiteral("20070105"));
        QCOMPARE(missed.notes, QStringLiteral("Tavrel was not running"));
        const HistoryRow waiting = history_->page(1, 1).first();
        QVERIFY(waiting.waits && !waiting.converting);
        QVERIFY2(waiting.notes.contains(u"530 Login incorrect."), qPrintable(waiting.notes));
    }

    // This run's words say more than a record while its recording is under
    // way ("doing"), wherever its record has gone since; a recording of an
    // earlier run, and every recording in the next run, shows its record's.
    void thisRunsWordsLieOverItsRecord_data() {
        QTest::addColumn<int>("where"); // 0 working set, 1 on the way, 2 archive, 3 next run
        QTest::newRow("in the working set") << 0;
        QTest::newRow("on its way to the archive") << 1;
        QTest::newRow("in the archive") << 2;
        QTest::newRow("the next run") << 3;
    }
    void thisRunsWordsLieOverItsRecord() {
        QFETCH(int, where);
        archive({Recording(1, Stage::Uploaded)}); // an earlier run's
        startRun();
        RecordingRecord r = Recording(2, Stage::Uploaded);
        history_->begin(r.id, {"20070102", "yet", "yet", r.mp3Name});
        history_->setWord(r.id, &RecordingReport::record, QStringLiteral("gaps"));
        history_->setWord(r.id, &RecordingReport::upload, QStringLiteral("doing"));
        r.uploadText = QStringLiteral("yet"); // the record lags behind
        std::unique_ptr<HeldWriter> held;
        if (where == 1)
            held = std::make_unique<HeldWriter>(*queue_);
        if (where < 2) {
            queue_->put(r);
            if (where == 1)
                queue_->archiveFinished();
            QCOMPARE(queue_->archive().size(), 1);
        } else {
            archive({r});
        }
        if (where == 3)
            startRun();
        QCOMPARE(history_->size(), 2);
        const QList<HistoryRow> rows = history_->page(0, 2);
        QCOMPARE(Numbers(rows), (QList<int>{2, 1}));
        const RecordingReport& shown = rows[0].report;
        if (where < 3) {
            QCOMPARE(shown.record, QStringLiteral("gaps"));
            QCOMPARE(shown.upload, QStringLiteral("doing"));
        } else {
            QCOMPARE(shown.record, QStringLiteral("done"));
            QCOMPARE(shown.upload, QStringLiteral("yet"));
        }
        QCOMPARE(shown.date, QStringLiteral("20070102"));
        QCOMPARE(shown.mp3Name, r.mp3Name);
        QCOMPARE(rows[1].report.record, QStringLiteral("done"));
        QCOMPARE(rows[1].report.upload, QStringLiteral("done"));
        QCOMPARE(rows[1].report.date, QStringLiteral("20070101"));
    }

    // The report is the newest of this run's recordings; a word that changes
    // is told for its recording, the report's only when it is the report's,
    // and a word that stays as it was is not told at all.
    void wordsAndTheirSignals() {
        QSignalSpy report(history_.get(), &History::reportChanged);
        QSignalSpy each(history_.get(), &History::recordingReportChanged);
        QSignalSpy changed(history_.get(), &History::changed);
        history_->begin("a", {"20071223", "yet", "yet", "071223-0930-KBS1.mp3"});
        QCOMPARE(history_->reportId(), QStringLiteral("a"));
        QCOMPARE(history_->report().mp3Name, QStringLiteral("071223-0930-KBS1.mp3"));
        QCOMPARE(report.size(), 1);
        QCOMPARE(each.size(), 1);
        QCOMPARE(changed.size(), 1);
        // The second programme's recording begins while the first's goes on.
        history_->begin("b", {"20071223", "yet", "yet", "071223-0935-Nachtcafé.mp3"});
        QCOMPARE(history_->reportId(), QStringLiteral("b"));
        QCOMPARE(report.size(), 2);

        history_->setWord("a", &RecordingReport::record, QStringLiteral("done"));
        QCOMPARE(each.size(), 3);
        QCOMPARE(each.last().at(0).toString(), QStringLiteral("a"));
        QCOMPARE(each.last().at(1).value<RecordingReport>().record, QStringLiteral("done"));
        QCOMPARE(changed.size(), 3);
        QCOMPARE(report.size(), 2);
        QCOMPARE(history_->report().record, QStringLiteral("yet")); // still b's
        QCOMPARE(history_->wordsOf("a")->record, QStringLiteral("done"));

        history_->setWord("b", &RecordingReport::upload, QStringLiteral("doing"));
        QCOMPARE(report.size(), 3);
        QCOMPARE(history_->report().upload, QStringLiteral("doing"));
        history_->setWord("b", &RecordingReport::upload, QStringLiteral("doing"));
        history_->setWord({}, &RecordingReport::upload, QStringLiteral("done"));
        QCOMPARE(report.size(), 3);
        QCOMPARE(each.size(), 4);
        QCOMPARE(changed.size(), 4);

        QVERIFY(history_->isThisRuns("a") && history_->isThisRuns("b"));
        QVERIFY(!history_->isThisRuns("c"));
        QCOMPARE(history_->wordsOf("c"), nullptr);
    }

    // A row offers its MP3 (Play) only while the record says the MP3 is
    // whole and it is in the folder; the work it waits for is its record's.
    void aRowsMp3AndWork_data() {
        QTest::addColumn<int>("stage");
        QTest::addColumn<bool>("onDisk"); // an MP3 of its name is in the folder
        QTest::addColumn<bool>("hasMp3");
        QTest::addColumn<bool>("waits");
        QTest::addColumn<bool>("converting");
        QTest::newRow("converted") << int(Stage::Converted) << true << true << true << false;
        QTest::newRow("uploaded") << int(Stage::Uploaded) << true << true << false << false;
        QTest::newRow("uploaded, its MP3 gone since")
            << int(Stage::Uploaded) << false << false << false << false;
        QTest::newRow("converted, its MP3 gone since")
            << int(Stage::Converted) << false << false << true << false;
        QTest::newRow("still to convert, an MP3 of its name there")
            << int(Stage::Captured) << true << false << true << true;
        QTest::newRow("missed") << int(Stage::Missed) << false << false << false << false;
        QTest::newRow("stopped, an MP3 of its name there")
            << int(Stage::Stopped) << true << false << false << false;
    }
    void aRowsMp3AndWork() {
        QFETCH(int, stage);
        QFETCH(bool, onDisk);
        QFETCH(bool, hasMp3);
        QFETCH(bool, waits);
        QFETCH(bool, converting);
        RecordingRecord r = Recording(1, Stage(stage));
        if (onDisk)
            QVERIFY(WriteAll(dir_->filePath(r.mp3Name), "ID3"));
        queue_->put(r);
        const HistoryRow row = history_->page(0, 1).value(0);
        QCOMPARE(row.id, r.id);
        QCOMPARE(row.hasMp3, hasMp3);
        QCOMPARE(row.waits, waits);
        QCOMPARE(row.converting, converting);
    }

    // An archived line that cannot be read costs that row alone: the rows
    // before and after it still show, in order.
    void anUnreadableLineCostsItsRowOnly() {
        QList<RecordingRecord> records;
        for (int n = 1; n <= 5; ++n)
            records << Recording(n, Stage::Uploaded);
        archive(records);
        history_.reset();
        queue_.reset();
        const QString log = dir_->filePath("_recordings/finished.log");
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray lines = file.readAll();
        file.close();
        const qsizetype third = lines.indexOf(Recording(3, Stage::Uploaded).id.toLatin1());
        QVERIFY(third > 0);
        lines[lines.lastIndexOf('\n', third) + 1] = '#'; // no longer JSON
        QVERIFY(WriteAll(log, lines));
        startRun();
        QCOMPARE(history_->size(), 5);
        QCOMPARE(Numbers(history_->page(0, 5)), (QList<int>{5, 4, 2, 1}));
        QCOMPARE(Numbers(history_->page(1, 3)), (QList<int>{4, 2}));
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
