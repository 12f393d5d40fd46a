// A recording that is silent, or lost its input for a while, is not reported
// as "done": the Record column says "silent" or "gaps" and a box says when.
// The recording still goes on to conversion and upload.
#include "EngineFixture.h"
#include "WaveRecording.h"

#include <QTest>

namespace {
// Pieces of input: {milliseconds, peak sample}.
using Pieces = QList<QPair<int, int>>;
} // namespace

class TestRecordingCheck : public QObject {
    Q_OBJECT

private slots:
    // Each row feeds the recording in pieces: {milliseconds, peak sample}.
    void saveJudgesTheRecording_data() {
        QTest::addColumn<Pieces>("pieces");
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("box");
        QTest::newRow("live") << Pieces{{10000, 16000}} << "done"
                              << "";
        // -38 dBFS: a quiet programme, well above the silence threshold.
        QTest::newRow("quiet but live") << Pieces{{10000, 400}} << "done"
                                        << "";
        QTest::newRow("silent throughout")
            << Pieces{{10000, 0}} << "silent"
            << "The recording of KBS1 on 2007-12-23 was silent throughout.";
        // The recording starts at 09:29:50; ten seconds in, 150 s of silence.
        QTest::newRow("silent in the middle")
            << Pieces{{10000, 16000}, {150000, 0}, {10000, 16000}} << "silent"
            << "The recording of KBS1 on 2007-12-23 was silent from 09:30 to 09:32.";
        QTest::newRow("a pause shorter than two minutes")
            << Pieces{{10000, 16000}, {90000, 0}, {10000, 16000}} << "done"
            << "";
    }
    void saveJudgesTheRecording() {
        QFETCH(Pieces, pieces);
        QFETCH(QString, record);
        QFETCH(QString, box);
        EngineFixture f("2007-12-23 09:00:00.000");
        CycleEngine& w = *f.engine;
        w.setRecordingFormat(RecordingFormatOf(2)); // Low: small files
        f.setPost("20070101", "0930", "0", "05");
        w.StartMonitoring();
        f.tickAt("2007-12-23 09:29:50.001");
        QCOMPARE(w.state(), Recording);
        // Each piece is captured before the level changes: the tone is made
        // on the capture thread, as it reads.
        const WaveRecording* capture = f.mci->recording(QStringLiteral("WAVEFILE"));
        QVERIFY(capture);
        for (const auto& [ms, peak] : pieces) {
            const qint64 before = capture->capturedBytes();
            f.sound->setToneAmplitude(peak);
            f.sound->feedMs(ms);
            QTRY_COMPARE(capture->capturedBytes(), before + qint64(ms) * 22050 / 1000);
        }
        // What the clock adds has the last piece's level; the ticks come as
        // the timer gives them, so the engine sees no sleep.
        for (QDateTime at = f.clock->now(); at < At("2007-12-23 09:35:10.001");
             at = at.addSecs(30))
            f.tickAt(qPrintable(at.toString("yyyy-MM-dd HH:mm:ss.zzz")));
        f.tickAt("2007-12-23 09:35:10.001");
        QCOMPARE(w.state(), RecordDone);
        QCOMPARE(w.report().record, record);
        QCOMPARE(f.boxes->messages, box.isEmpty() ? QStringList() : QStringList{box});
        QVERIFY(f.boxes->errors.isEmpty());
    }
};

QTEST_MAIN(TestRecordingCheck)
#include "tst_recordingcheck.moc"
