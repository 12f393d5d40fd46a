// A failed upload need not wait for its next try once the user has mended
// the cause: the report row's "Upload now", and a restart, try it at once.
// The window, a real FTP server that refuses the first store, a converter
// that copies the recording, and a clock the test moves.
#include "FtpTestSupport.h"
#include "MainFormFixture.h"
#include "Worker.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTest>

namespace {

const QString kMp3 = QStringLiteral("071223-0930-Talk.mp3");

// One tick at `at`, then what a stage started runs to its end.
void TickAt(Fixture& f, const QDateTime& at) {
    f.clock->set(at);
    f.tick();
    QCoreApplication::processEvents();
    CycleEngine& e = f.form->engine();
    QVERIFY(QTest::qWaitFor([&] { return e.isTicking() && !e.isWorking(); }, 20000));
}

// Records Talk from 09:30 for a minute; its upload is refused once.
void RecordAFailedUpload(Fixture& f, quint16 port) {
    QFile script(f.dir.filePath("ffmpeg.exe"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nexec cp \"$2\" \"$3\"\n");
    script.close();
    QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
    TForm1& w = *f.form;
    f.setPost("20070101", "0930", "0", "01");
    w.P1NameEdit->setText(QStringLiteral("Talk"));
    ProgramSettings settings = w.settings();
    TFtpSession& s = settings.first().Session;
    s.Server = QStringLiteral("127.0.0.1:%1").arg(port);
    s.UserName = FtpTestServer::user;
    s.Password = FtpTestServer::password;
    s.UploadPath = QStringLiteral("/");
    w.applySettings(settings);
    w.MonitorStartButton->click();
    for (QDateTime t = At("2007-12-23 09:29:49.500"); t <= At("2007-12-23 09:31:30.500");
         t = t.addSecs(1)) {
        TickAt(f, t);
        if (QTest::currentTestFailed())
            return;
    }
    QCOMPARE(w.File1UploadEdit->text(), QStringLiteral("failed"));
}

} // namespace

class TestRetryNow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(!qEnvironmentVariableIsEmpty("FTP_SERVER_SCRIPT")); }

    void uploadNowFromTheReportRow() {
        FtpTestServer server({QStringLiteral("--reply-once"), QStringLiteral("STOR=452 No room.")});
        Fixture f("2007-12-23 09:00:00.000", server.port());
        RecordAFailedUpload(f, server.port());
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!QFile::exists(server.root() + u'/' + kMp3));
        // Nothing for a row whose work is done or that shows nothing.
        QVERIFY(!f.form->reportRowMenu(1));
        QMenu* menu = f.form->reportRowMenu(0);
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Upload now"));
        menu->actions().first()->trigger();
        delete menu;
        // Seconds later, not at the next try five minutes away.
        QDateTime t = f.clock->now();
        for (int i = 0; i < 5 && !QFile::exists(server.root() + u'/' + kMp3); ++i)
            TickAt(f, t = t.addSecs(1));
        QVERIFY(QFile::exists(server.root() + u'/' + kMp3));
        QVERIFY(!f.form->reportRowMenu(0));
    }

    void aRestartTriesWithinTheFirstMinute() {
        FtpTestServer server({QStringLiteral("--reply-once"), QStringLiteral("STOR=452 No room.")});
        Fixture f("2007-12-23 09:00:00.000", server.port());
        RecordAFailedUpload(f, server.port());
        if (QTest::currentTestFailed())
            return;
        const TFtpSession account = f.form->engine().account(1);
        f.restart();
        ProgramSettings settings = f.form->settings();
        settings.first().Session = account;
        f.form->applySettings(settings);
        QDateTime t = f.clock->now();
        for (int i = 0; i < 60 && !QFile::exists(server.root() + u'/' + kMp3); ++i)
            TickAt(f, t = t.addSecs(1));
        QVERIFY(QFile::exists(server.root() + u'/' + kMp3));
    }
};

QTEST_MAIN(TestRetryNow)
#include "tst_retrynow.moc"
