// Judging a recording's summary: silent throughout, long silences, long gaps.

#include "RecordingSummary.h"

#include <QTest>

namespace {
// "60*-6 150*-96" is 60 seconds peaking at -6 dBFS, then 150 of digital silence.
QList<float> peaks(const QString& text) {
    // One entry per second, so "60*-6" appends 60 equal values and an empty text gives an empty
    // list. Each run needs its star: a positive count without a level would index past the end of
    // parts.
    QList<float> result;
    for (const QString& run : text.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = run.split(u'*');
        for (int i = 0; i < parts[0].toInt(); ++i)
            result.append(parts[1].toFloat());
    }
    return result;
}

// "30000+8000 ..." is a list of offsets (or audio positions) and lengths in ms.
QList<std::pair<qint64, qint64>> pairs(const QString& text) {
    QList<std::pair<qint64, qint64>> result;
    // Skipping empty parts makes "" mean no pairs at all, which is how a row says that nothing was
    // lost or nothing is expected.
    for (const QString& item : text.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = item.split(u'+');
        result.append({parts[0].toLongLong(), parts[1].toLongLong()});
    }
    return result;
}

// Expected spans use the same notation as the lost input, so "60000+150000" starts at 60 s and
// lasts 150 s.
QList<RecordingSpan> spans(const QString& text) {
    QList<RecordingSpan> result;
    for (const auto& [start, length] : pairs(text))
        result.append({start, length});
    return result;
}
} // namespace

// Qt Test runs each test once per row of the function with the same name plus _data. QFETCH looks
// columns up by name, so names and types must agree between the two.
class TestRecordingSummary : public QObject {
    Q_OBJECT
private slots:
    void judge_data() {
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<QString>("lost");
        QTest::addColumn<bool>("throughout");
        QTest::addColumn<QString>("silences");
        QTest::addColumn<QString>("gaps");
        QTest::newRow("tone with a long silent middle") << "60*-6 150*-96 60*-6"
                                                        << "" << false << "60000+150000"
                                                        << "";
        // With the next row this brackets the limit: 120 s of silence goes unreported, 121 s is
        // reported.
        QTest::newRow("a pause shorter than the limit") << "60*-6 120*-96 60*-6"
                                                        << "" << false << ""
                                                        << "";
        // No louder second follows to close the stretch, so it must also be reported when the data
        // ends. Here -70 dBFS counts as silent although it is not digital silence.
        QTest::newRow("silence at the end") << "30*-6 121*-70"
                                            << "" << false << "30000+121000"
                                            << "";
        QTest::newRow("pure silence") << "300*-96"
                                      << "" << true << "0+300000"
                                      << "";
        // Together with the speech row below this brackets the silence level: -62 dBFS is silent,
        // -50 is not.
        QTest::newRow("an idle input's hiss") << "200*-62"
                                              << "" << true << "0+200000"
                                              << "";
        // The row lasts 652 s, far beyond the silence limit, so treating these levels as silent
        // would show up as a span.
        QTest::newRow("quiet live speech") << "100*-43 1*-49 200*-41 50*-44 1*-47 300*-40"
                                           << "" << false << ""
                                           << "";
        // The loss sits after 30 s of captured audio and adds no entries to the peaks.
        QTest::newRow("input lost for 8 s") << "30*-6 30*-6"
                                            << "30000+8000" << false << ""
                                            << "30000+8000";
        // Losses of 2 s and, further down, 3 s are not reported, while 6 s is.
        QTest::newRow("a reconnect of 2 s") << "30*-6 30*-6"
                                            << "30000+2000" << false << ""
                                            << "";
        QTest::newRow("no input at the start") << "60*-20"
                                               << "0+40000" << false << ""
                                               << "0+40000";
        // The gap shifts what follows it on the recording's time line.
        QTest::newRow("silence after a gap") << "10*-6 130*-96 5*-6"
                                             << "10000+20000" << false << "30000+130000"
                                             << "10000+20000";
        // Silence on both sides of a short gap is two stretches, neither long.
        QTest::newRow("a gap splits a silence") << "10*-6 100*-96 100*-96 5*-6"
                                                << "110000+3000" << false << ""
                                                << "";
        // Each silent half is only 100 s, below the limit, yet the verdict is one span over the
        // whole time line: 100 + 6 + 100 = 206 s. The gap is still listed separately.
        QTest::newRow("silent throughout with a gap") << "100*-96 100*-96"
                                                      << "100000+6000" << true << "0+206000"
                                                      << "100000+6000";
        // An empty recording is not called silent throughout, and the verdict counts as fine.
        QTest::newRow("nothing captured") << ""
                                          << "" << false << ""
                                          << "";
    }
    void judge() {
        QFETCH(QString, seconds);
        QFETCH(QString, lost);
        QFETCH(bool, throughout);
        QFETCH(QString, silences);
        QFETCH(QString, gaps);
        RecordingSummary summary;
        summary.secondPeaksDbfs = peaks(seconds);
        // The first number is a position in the captured audio, not on the time line: in "silence
        // after a gap" the loss at 10 s lasts 20 s, so the silence after it starts at 30 s.
        for (const auto& [at, length] : pairs(lost))
            summary.lost.append({at, length});

        const RecordingVerdict verdict = JudgeRecording(summary);
        QCOMPARE(verdict.silentThroughout, throughout);
        QCOMPARE(verdict.silences, spans(silences));
        QCOMPARE(verdict.gaps, spans(gaps));
        // The verdict is fine exactly when neither list has an entry; each row that is silent
        // throughout also expects a silence.
        QCOMPARE(verdict.isFine(), silences.isEmpty() && gaps.isEmpty());
    }

    // The box's text; a span within one minute shows its seconds.
    void verdictMessages_data() {
        QTest::addColumn<bool>("throughout");
        QTest::addColumn<QString>("silences");
        QTest::addColumn<QString>("gaps");
        QTest::addColumn<QString>("text");
        // The name and date must match the arguments in verdictMessages(), whose start of 06:00 is
        // also the base of the clock times below.
        const QString about = QStringLiteral("The recording of News on 2007-12-23 ");
        // 125 s after 06:00 is 06:02:05. The second gap starts at 31 minutes and crosses minutes,
        // so the form is chosen for each span separately.
        QTest::newRow("gap of 10 s inside a minute")
            << false << ""
            << "125000+10000 1860000+120000"
            << about + "lost its input from 06:02:05 to 06:02:15, from 06:31 to 06:33.";
        QTest::newRow("gap of 59 s inside a minute")
            << false << ""
            << "120000+59000" << about + "lost its input from 06:02:00 to 06:02:59.";
        // The gap runs from 06:02:57 to 06:03:03. Its length does not matter, only that its ends
        // fall in different minutes.
        QTest::newRow("gap of 6 s across a minute")
            << false << ""
            << "177000+6000" << about + "lost its input from 06:02 to 06:03.";
        QTest::newRow("silence and a gap")
            << false << "0+300000"
            << "600000+60000"
            << about + "was silent from 06:00 to 06:05 and lost its input from 06:10 to 06:11.";
        // The span is present in the verdict but its times are left out of the text.
        QTest::newRow("silent throughout") << true << "0+3600000"
                                           << "" << about + "was silent throughout.";
        // The gap ends at 07:59:05, so both ends have minute 59. Comparing the minute number
        // without the hour would wrongly show seconds.
        QTest::newRow("a gap at the same minute of the next hour")
            << false << ""
            << "3540000+3605000" << about + "lost its input from 06:59 to 07:59.";
    }
    void verdictMessages() {
        QFETCH(bool, throughout);
        QFETCH(QString, silences);
        QFETCH(QString, gaps);
        QFETCH(QString, text);
        // The verdict is filled by hand, so the wording is tested independently of JudgeRecording
        // and its limits.
        RecordingVerdict verdict;
        verdict.silentThroughout = throughout;
        verdict.silences = spans(silences);
        verdict.gaps = spans(gaps);
        QCOMPARE(
            RecordingVerdictMessage("News", QDateTime(QDate(2007, 12, 23), QTime(6, 0)), verdict),
            text);
    }

    void dbfsOfPeaks_data() {
        QTest::addColumn<int>("peak");
        QTest::addColumn<double>("dbfs");
        // 32768 is the magnitude of the lowest 16-bit sample, one more than the highest positive
        // one, so the peak is an int.
        QTest::newRow("full scale") << 32768 << 0.0;
        // 20 * log10(16384 / 32768) is about -6.02.
        QTest::newRow("half") << 16384 << -6.02;
        QTest::newRow("one step") << 1 << -90.31;
        // The logarithm of zero is minus infinity, so a zero peak is expected to give the floor
        // constant.
        QTest::newRow("digital silence") << 0 << RecordingSummary::kFloorDbfs;
    }
    void dbfsOfPeaks() {
        QFETCH(int, peak);
        QFETCH(double, dbfs);
        // The table rounds to two decimals, hence a tolerance and not an exact comparison.
        QVERIFY(std::abs(RecordingSummary::peakToDbfs(peak) - dbfs) < 0.01);
    }
};

// This main creates a QCoreApplication, so these tests run without a display; the message is
// compared as plain text.
QTEST_GUILESS_MAIN(TestRecordingSummary)
#include "tst_recordingsummary.moc"
