// Two programmes set up and run as a user does it, through the window: each
// row's Setup points at a server of its own, the rows overlap, and the day is
// driven with the window's clock. Each MP3 reaches its own server only, the
// report rows list both newest first, and Play on the older row plays the
// older one. Real FTP servers; the converter is a real process that copies
// the recording.
#include "Worker.h"
#include "FtpTestSupport.h"
#include "MainFormFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

// Replaces what a field holds as the user does: by typing.
void Type(QLineEdit* field, const QString& text) {
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
    QCOMPARE(field->text(), text);
}

void Click(QAbstractButton* button) {
    QVERIFY(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
}

QStringList Entries(const QString& dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestMainFormTwoProgrammes : public QObject {
    Q_OBJECT

    // One tick at `at`, then the operation a stage started (a login, a
    // store: they pause the timer) is let run to its end, as it would between
    // real ticks.
    static void tick(Fixture& f, const QDateTime& at) {
        f.clock->set(at);
        f.tick();
        QCoreApplication::processEvents();
        CycleEngine& e = f.form->engine();
        QVERIFY(QTest::qWaitFor([&] { return e.isTicking() && !e.isWorking(); }, 20000));
    }

    // Opens a row's Setup, which shows the name typed into the row, and
    // fills the account in, as typed, then Save and Close.
    static void setUp(TForm1& w, QPushButton* setup, const QString& name, const QString& server) {
        Click(setup);
        QVERIFY(w.Form2->isVisible());
        QCOMPARE(w.Form2->ItemNameEdit->text(), name);
        Type(w.Form2->ServerEdit, server);
        Type(w.Form2->UserNameEdit, QString::fromLatin1(FtpTestServer::user));
        Type(w.Form2->PassWordEdit, QString::fromLatin1(FtpTestServer::password));
        Type(w.Form2->UploadPathEdit, QStringLiteral("/"));
        Click(w.Form2->SaveButton);
        Click(w.Form2->CloseButton);
        QVERIFY(!w.Form2->isVisible());
    }

private slots:
    void initTestCase() { QVERIFY(!qEnvironmentVariableIsEmpty("FTP_SERVER_SCRIPT")); }

    // Morning records 09:29:50 to 09:33:10; Evening starts a minute later
    // and ends a minute sooner, so it is the newer recording though it is
    // finished, converted and uploaded first.
    void overlappingProgrammesEachToItsServer() {
        FtpTestServer one, two;
        QVERIFY(one.port() && two.port());
        Fixture f("2007-12-23 09:00:00.000", one.port());
        TForm1& w = *f.form;
        {
            QFile script(f.dir.filePath("ffmpeg.exe"));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nexec cp \"$2\" \"$3\"\n");
            script.close();
            QVERIFY(script.setPermissions(script.permissions() | QFile::ExeOwner));
        }
        w.show();

        // Row 1: typed in, its account in its Setup; the server without a
        // port uses the default one.
        Type(w.P1StartTimeEdit, "0930");
        Type(w.P1LenHourEdit, "0");
        Type(w.P1LenMinEdit, "03");
        Type(w.P1StartDateEdit, "20070101");
        Type(w.P1NameEdit, "Morning");
        setUp(w, w.P1SelectButton, QStringLiteral("Morning"), QStringLiteral("127.0.0.1"));
        QCOMPARE(w.P1ServerEdit->text(), QStringLiteral("127.0.0.1"));

        // Row 2: ticked, typed in, and its own account in its own Setup.
        Click(w.P2ActiveCheckBox);
        QVERIFY(w.P2ActiveCheckBox->isChecked());
        Type(w.P2StartTimeEdit, "0931");
        Type(w.P2LenHourEdit, "0");
        Type(w.P2LenMinEdit, "01");
        Type(w.P2StartDateEdit, "20071201");
        Type(w.P2NameEdit, "Evening");
        const QString serverTwo = QStringLiteral("127.0.0.1:%1").arg(two.port());
        setUp(w, w.P2SelectButton, QStringLiteral("Evening"), serverTwo);
        QCOMPARE(w.P2ServerEdit->text(), serverTwo);
        QCOMPARE(w.P2NameEdit->text(), QStringLiteral("Evening"));
        QCOMPARE(w.P1ServerEdit->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(w.P1NameEdit->text(), QStringLiteral("Morning"));

        Click(w.MonitorStartButton);
        QVERIFY2(f.boxes->errors.isEmpty(), qPrintable(f.boxes->errors.join(u'\n')));
        QCOMPARE(w.AppStateLabel->text(), QStringLiteral("Active  : Waiting"));
        QVERIFY(!w.MonitorListGroupBox->isEnabled());
        const QList<QWidget*> locked{w.P1StartTimeEdit, w.P1SelectButton, w.P2ActiveCheckBox,
                                     w.P2StartTimeEdit, w.P2LenHourEdit,  w.P2LenMinEdit,
                                     w.P2StartDateEdit, w.P2NameEdit,     w.P2SelectButton};
        for (qsizetype i = 0; i < locked.size(); ++i)
            QVERIFY2(!locked[i]->isEnabled(), qPrintable(QString::number(i)));

        const QString morning = QStringLiteral("071223-0930-Morning.mp3");
        const QString evening = QStringLiteral("071223-0931-Evening.mp3");
        // Half a second past each second, off the edges of the windows.
        const QDateTime firstCapture = At("2007-12-23 09:29:50.500");
        const QDateTime lastCapture = At("2007-12-23 09:33:09.500");
        for (QDateTime t = At("2007-12-23 09:29:40.500"); t <= lastCapture.addSecs(10);
             t = t.addSecs(1)) {
            tick(f, t);
            if (QTest::currentTestFailed())
                return;
            if (t >= firstCapture && t <= lastCapture)
                QVERIFY2(w.AppStateLabel->text() == QStringLiteral("Active  : Recording"),
                         qPrintable(t.toString(u"HH:mm:ss ") + w.AppStateLabel->text()));
            if (t == At("2007-12-23 09:31:30.500")) { // both capture
                QCOMPARE(Upper(w), "20071223|yet|yet|" + evening + "|-");
                QCOMPARE(Lower(w), "20071223|yet|yet|" + morning + "|-");
                // Evening's end is the nearest action.
                QVERIFY2(w.NextActionTimeLabel->text().startsWith(u"End: ") &&
                             w.NextActionTimeLabel->text().contains(u":32:10"),
                         qPrintable(w.NextActionTimeLabel->text()));
            }
            if (t == At("2007-12-23 09:32:11.500")) {
                // Evening has ended: it goes on to its conversion and upload
                // while Morning is still being recorded. The clock stands
                // here; the window's own timer drives the stages meanwhile.
                QVERIFY2(
                    QTest::qWaitFor([&] { return w.File1UploadEdit->text() == u"done"; }, 20000),
                    qPrintable(Upper(w)));
                QCOMPARE(Entries(two.root()), QStringList{evening});
                QCOMPARE(Lower(w), "20071223|yet|yet|" + morning + "|-");
                QCOMPARE(w.AppStateLabel->text(), QStringLiteral("Active  : Recording"));
            }
        }
        // Morning's conversion and upload, as far as the rows saying so.
        QDateTime t = lastCapture.addSecs(10);
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         tick(f, t = t.addSecs(1));
                         return w.AppStateLabel->text() == u"Active  : Waiting" &&
                                w.Edit13->text() == u"done";
                     },
                     60000),
                 qPrintable(w.AppStateLabel->text() + u' ' + Lower(w)));
        QVERIFY2(f.boxes->errors.isEmpty(), qPrintable(f.boxes->errors.join(u'\n')));

        // Each MP3 on its own server only, byte for byte the one in the folder.
        QCOMPARE(Entries(one.root()), QStringList{morning});
        QCOMPARE(Entries(two.root()), QStringList{evening});
        for (const auto& [root, name] :
             {std::pair{one.root(), morning}, std::pair{two.root(), evening}}) {
            const QByteArray local = readFile(f.dir.filePath(name));
            QVERIFY(!local.isEmpty());
            QCOMPARE(readFile(root + u'/' + name), local);
        }
        QCOMPARE(Upper(w), "20071223|done|done|" + evening + "|-");
        QCOMPARE(Lower(w), "20071223|done|done|" + morning + "|-");

        Click(w.MonitorStopButton);
        QCOMPARE(w.AppStateLabel->text(), QStringLiteral("Inactive: Idle"));
        QVERIFY(w.MonitorListGroupBox->isEnabled());
        QCOMPARE(Upper(w), "20071223|done|done|" + evening + "|play");
        QCOMPARE(Lower(w), "20071223|done|done|" + morning + "|play");

        Click(w.File2PlayButton);
        QCOMPARE(w.AppStateLabel->text(), QStringLiteral("Inactive: Playing"));
        QCOMPARE(f.sound->openedFile(), f.dir.filePath(morning));
        f.sound->finishPlayback();
        QTRY_COMPARE(w.AppStateLabel->text(), QStringLiteral("Inactive: Idle"));
    }
};

QTEST_MAIN(TestMainFormTwoProgrammes)
#include "tst_mainform_twoprogrammes.moc"
