// Closing the window while the converter runs: the converter is neither
// killed nor left behind, and neither the recording nor the MP3 is lost.
// A process of its own, since the application quits for good.
#include "MainFormFixture.h"

#include <QFile>
#include <QTest>
#include <QTimer>

class TestCloseDuringConversion : public QObject {
    Q_OBJECT

private slots:
    void closeWaitsForTheConverterAndKeepsTheUpload() {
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
        QCOMPARE(w.engine().AppState, RecordDone);

        QTimer::singleShot(300, &w, [&] { w.close(); }); // the frame's close box
        f.tick();
        const QString mp3 = f.dir.filePath("071223-0930-KBS1.mp3");
        QVERIFY(QFile::exists(mp3)); // the converter finished its work
        QVERIFY(QFile::exists(f.dir.filePath("_record.wav")));
        QCOMPARE(w.engine().AppState, FTPConnecting);

        f.form.reset(); // the end of the run: the upload is left to the next one
        PendingUploads pending(f.dir.filePath("_pending_uploads.json"));
        QCOMPARE(pending.items().size(), 1);
        QCOMPARE(pending.items()[0].mp3Name, QStringLiteral("071223-0930-KBS1.mp3"));
        QVERIFY(QFile::exists(f.dir.filePath("tavrel.ini")));
    }
};

QTEST_MAIN(TestCloseDuringConversion)
#include "tst_closeduringconversion.moc"
