// What a finished capture turned out to be: "done" only when it is whole,
// and a note that says what is missing when it is not.
#include "Capture.h"

#include <QTest>

namespace {

// Qt::ISODate also reads a fraction of a second, so "05:59:50.400" keeps its 400 ms. No text here
// names a zone, so all are read as local time and their differences hold.
QDateTime At(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// `seconds` of audio at `dbfs`.
RecordingSummary Audio(int seconds, float dbfs = -6.0f) {
    // The length lies only in the number of peaks, one per second: Audio(80) has 80 equal entries
    // and leaves the other fields at their defaults.
    RecordingSummary summary;
    for (int i = 0; i < seconds; ++i)
        summary.secondPeaksDbfs.append(dbfs);
    return summary;
}

} // namespace

class TestCapture : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs this table with judged() by name and runs that once per row; each QFETCH there
    // must repeat a column's name and type.
    void judged_data() {
        QTest::addColumn<RecordingSummary>("summary");
        QTest::addColumn<QString>("endedAt");
        QTest::addColumn<QString>("earlierNote");
        QTest::addColumn<QStringList>("pauses");
        QTest::addColumn<QString>("recordText");
        QTest::addColumn<QString>("note"); // a part of it; empty: none at all
        QTest::addColumn<QString>("startedAt");

        const QStringList none;
        const QStringList asleep{
            QStringLiteral("the computer was asleep from 06:00:20 to 06:20:20")};
        // The window from 05:59:50 to 06:01:10 is 80 s, which the 80 peaks fill exactly.
        QTest::newRow("whole") << Audio(80) << "2030-06-03T06:01:10" << QString() << none << "done"
                               << QString() << QStringLiteral("2030-06-03T05:59:50");
        QTest::newRow("silent throughout")
            << Audio(80, -90.0f) << "2030-06-03T06:01:10" << QString() << none << "silent"
            << QString() << QStringLiteral("2030-06-03T05:59:50");
        // 70 s of peaks and 10 s lost add up to the 80 s window, yet the verdict is "gaps", with
        // no note expected.
        RecordingSummary lost = Audio(70);
        lost.lost.append({30000, 10000});
        QTest::newRow("input lost for 10 s")
            << lost << "2030-06-03T06:01:10" << QString() << none << "gaps" << QString()
            << QStringLiteral("2030-06-03T05:59:50");
        // From 05:59:50 to 06:21:10 the clock moved 1280 s but only 80 s of audio exist; the 1200
        // s between them are the note's 20 minutes.
        QTest::newRow("asleep for 20 minutes")
            << Audio(80) << "2030-06-03T06:21:10" << QString() << asleep << "gaps"
            << "about 20 min of it are missing, as the computer was asleep from 06:00:20 to "
               "06:20:20"
            << QStringLiteral("2030-06-03T05:59:50");
        // A pause that cost no audio worth a word (the sound went on).
        QTest::newRow("short pause, audio whole")
            << Audio(80) << "2030-06-03T06:01:10" << QString() << asleep << "done" << QString()
            << QStringLiteral("2030-06-03T05:59:50");
        // 11 s after the start at 05:59:50 gives the 06:00:01 in the note.
        RecordingSummary full = Audio(11);
        full.cutShortAtMs = 11000;
        full.cutShortBy = QStringLiteral("the disk is full (0 bytes free)");
        QTest::newRow("the disk filled")
            << full << "2030-06-03T06:01:10" << QString() << none << "gaps"
            << "it stopped at 06:00:01, when the file took no more audio (the disk is full (0 "
               "bytes free)); 11 s of the 80 s window were recorded"
            << QStringLiteral("2030-06-03T05:59:50");
        // The note written earlier must survive into the outcome; only its opening words are
        // compared.
        QTest::newRow("began late")
            << Audio(40) << "2030-06-03T06:01:10"
            << "started late, at 06:00:30: the programme began at 06:00:00" << none << "gaps"
            << "started late, at 06:00:30" << QStringLiteral("2030-06-03T06:00:30");
        // A restart 18 s into the window, still within the minute a start
        // stays due: nothing said it was late but the clock.
        QTest::newRow("began 18 s into its window")
            << Audio(62) << "2030-06-03T06:01:10" << QString() << none << "gaps"
            << "it began 18 s late, at 06:00:08, after its window opened at 05:59:50"
            << QStringLiteral("2030-06-03T06:00:08");
        // A start 400 ms late still counts as on time and adds no note.
        QTest::newRow("began a tick late")
            << Audio(80) << "2030-06-03T06:01:10" << QString() << none << "done" << QString()
            << QStringLiteral("2030-06-03T05:59:50.400");
    }

    void judged() {
        QFETCH(RecordingSummary, summary);
        QFETCH(QString, endedAt);
        QFETCH(QString, earlierNote);
        QFETCH(QStringList, pauses);
        QFETCH(QString, recordText);
        QFETCH(QString, note);
        QFETCH(QString, startedAt);
        // Actual start and end come first, then the window's, which is the same for each row. All
        // four share one type, so a swap would still compile.
        const CaptureTimes times{At(startedAt.toLatin1()), At(endedAt.toLatin1()),
                                 At("2030-06-03T05:59:50"), At("2030-06-03T06:01:10")};
        const CaptureOutcome outcome = JudgeCapture(summary, times, earlierNote, pauses);
        QCOMPARE(outcome.recordText, recordText);
        // Every string contains the empty one, so a row expecting no note needs its own check.
        if (note.isEmpty())
            QVERIFY2(outcome.note.isEmpty(), qPrintable(outcome.note));
        else
            QVERIFY2(outcome.note.contains(note), qPrintable(outcome.note));
    }
};

QTEST_GUILESS_MAIN(TestCapture)
#include "tst_capture.moc"
