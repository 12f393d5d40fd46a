// Closing the window while the converter runs: the converter ends with the
// run and leaves no MP3 that looks finished, and the recording waits, with
// its record, for the next run to convert and upload it. A process of its
// own, since the application quits for good.
#include "MainFormFixture.h"
#include "RecordingQueue.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>

class TestCloseDuringConversion : public QObject {
    Q_OBJECT

private slots:
    void closeLeavesTheRecordingToTheNextRun() {
        Fixture f("2007-12-23 09:00:00.000");
        TForm1& w = *f.form;
        QFile script(f.dir.filePath("ffmpeg.exe"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nsleep 1\nexec cp \"$2\" \"$3\"\n");
        script.close();
        script.setPermissions(script.permissions() | QFile::ExeOwner);
        f.setPost("20070101", "0930", "0", "00");
        w.show();
        w.engine().StartMonitoring();
        f.tickAt("2007-12-23 09:29:50.001");
        f.tickAt("2007-12-23 09:30:10.001");
        QCOMPARE(w.engine().state(), RecordDone);
        f.tick();
        QCOMPARE(w.engine().state(), Encoding);
        QTimer::singleShot(300, &w, [&] { w.close(); }); // the frame's close box
        QTest::qWait(600);

        f.form.reset(); // the end of the run
        QVERIFY(!QFile::exists(f.dir.filePath("071223-0930-KBS1.mp3")));
        QVERIFY(QDir(f.dir.path()).entryList({"_converting*"}).isEmpty());
        QVERIFY(QFile::exists(f.dir.filePath("071223-0930-KBS1.wav")));
        RecordingQueue next(f.dir.path() + u'/');
        next.load(QDateTime(QDate(2007, 12, 23), QTime(9, 31)));
        QCOMPARE(next.items().size(), 1);
        QCOMPARE(next.items()[0].mp3Name, QStringLiteral("071223-0930-KBS1.mp3"));
        QVERIFY(QFile::exists(f.dir.filePath("tavrel.ini")));
    }
};

QTEST_MAIN(TestCloseDuringConversion)
#include "tst_closeduringconversion.moc"
