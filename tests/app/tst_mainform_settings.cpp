// The window's settings: what a run loads and saves, and the server dialog.
#include "EventLog.h"
#include "MainFormFixture.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QPushButton>
#include <QTest>

namespace {

// Opened without the Text flag, so line endings come back as stored and the "\r\n" in the
// expectations is really checked. A file that can't be opened reads as empty, which makes the
// comparisons below fail instead of stopping here.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly truncates, so nothing of an earlier settings file survives. The file is flushed and
// closed when the local QFile goes out of scope, before the caller starts a form that reads it. A
// failing QVERIFY returns from this helper only; the calling slot goes on.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class TestMainFormSettings : public QObject {
    Q_OBJECT

private slots:
    void firstRunWritesTheFourteenLines() {
        Fixture f;
        QCOMPARE(f.form->DetailGroupBox->title(), QStringLiteral("Reports : p1"));
        QCOMPARE(f.form->P1LenMinEdit->text(), QStringLiteral("00"));
        QCOMPARE(f.form->engine().account(1).UserName, QStringLiteral("vantor"));
        f.form.reset();
        QCOMPARE(
            ReadAll(f.settingsPath()),
            QByteArray(
                "[general]\r\nRecMode=1\r\nActionMode=1\r\n\r\n[program1]\r\nname=KBS1\r\n"
                "server=server\r\nusername=vantor\r\nuploadpath=/home/vantor/_work/\r\n"
                "startTime=0000\r\nlengthHour=0\r\nlengthMin=00\r\nstartDate=20070101\r\n\r\n"));
    }

    // A second row that holds only its name, as a user wrote it, comes back
    // from a run that never touched it byte for byte; a key the user sets
    // is the only one added.
    void bareSecondRowIsWrittenBackAsItWas_data() {
        QTest::addColumn<QString>("startTime"); // typed into row 2's From; empty: untouched
        QTest::addColumn<QList<int>>("daysOff"); // unticked in row 2's menu
        QTest::addColumn<QString>("input");      // picked in row 2's menu; empty: none
        QTest::addColumn<QByteArray>("row2");    // [program2] as written back
        QTest::newRow("untouched") << "" << QList<int>{} << ""
                                   << QByteArray("[program2]\r\nname=p2\r\n\r\n");
        QTest::newRow("From set") << "0715" << QList<int>{} << ""
                                  << QByteArray("[program2]\r\nname=p2\r\nstartTime=0715\r\n\r\n");
        QTest::newRow("days and input picked")
            << "" << QList<int>{6, 7} << "alsa_input.usb-tuner"
            << QByteArray("[program2]\r\nname=p2\r\nweekdays=12345\r\n"
                          "input=alsa_input.usb-tuner\r\n\r\n");
        QTest::newRow("a day ticked off and on again")
            << "" << QList<int>{3, 3} << ""
            << QByteArray("[program2]\r\nname=p2\r\n\r\n");
    }
    void bareSecondRowIsWrittenBackAsItWas() {
        QFETCH(QString, startTime);
        QFETCH(QList<int>, daysOff);
        QFETCH(QString, input);
        QFETCH(QByteArray, row2);
        const QByteArray firstRows(
            "[general]\r\nRecMode=1\r\nActionMode=1\r\n\r\n[program1]\r\nname=KBS1\r\n"
            "server=server\r\nusername=vantor\r\nuploadpath=/home/vantor/_work/\r\n"
            "startTime=0000\r\nlengthHour=0\r\nlengthMin=00\r\nstartDate=20070101\r\n\r\n");
        Fixture f;
        f.form.reset();
        WriteAll(f.settingsPath(), firstRows + "[program2]\r\nname=p2\r\n\r\n");
        f.restart();
        QCOMPARE(f.form->P2NameEdit->text(), QStringLiteral("p2"));
        QVERIFY(!f.form->P2ActiveCheckBox->isChecked());
        if (!startTime.isEmpty())
            f.form->P2StartTimeEdit->setText(startTime);
        for (const int day : daysOff)
            f.form->findChild<QAction*>(QStringLiteral("P2Day%1").arg(day))->trigger();
        if (!input.isEmpty()) {
            // The menu offers the inputs by description once the server has
            // answered, monitors last and marked.
            f.sound->setInputs(QList<SoundInput>{{"alsa_input.pci", "Built-in Audio", false},
                                                 {input, "USB Tuner", false},
                                                 {"alsa_output.pci.monitor", "Monitor of Built-in Audio", true}});
            auto* menu = f.form->findChild<QMenu*>(QStringLiteral("P2InputMenu"));
            emit menu->aboutToShow();
            QAction* pick = nullptr;
            QTRY_VERIFY(pick = f.form->findChild<QAction*>(QStringLiteral("P2Input:") + input));
            QStringList offered;
            for (QAction* action : menu->actions())
                if (!action->isSeparator())
                    offered << action->text();
            QCOMPARE(offered, (QStringList{"Default input", "Built-in Audio", "USB Tuner",
                                           "Monitor of Built-in Audio (monitor of an output)"}));
            pick->trigger();
            QCOMPARE(f.form->engine().input(2), input);
            QVERIFY(f.form->P2ChoicesButton->toolTip().contains("USB Tuner"));
        }
        if (daysOff == QList<int>{6, 7}) {
            QCOMPARE(f.form->P2ChoicesButton->text(), QString::fromUtf8("MTWTF\u00b7\u00b7"));
            QVERIFY(!f.form->engine().weekdays(2).has(6));
            QVERIFY(f.form->engine().weekdays(1).isEveryDay());
        }
        f.form.reset();
        QCOMPARE(ReadAll(f.settingsPath()), firstRows + row2);
        // The next run shows them again.
        f.restart();
        QCOMPARE(f.form->engine().weekdays(2).text(),
                 QString(daysOff == QList<int>{6, 7} ? "12345" : ""));
        QCOMPARE(f.form->engine().input(2), input);
    }

    // A crash after Monitor Start must not resume with an older post: what
    // is on screen is in the file once monitoring starts.
    void monitorStartSavesWhatIsOnScreen() {
        Fixture f;
        TForm1& w = *f.form;
        w.P1StartTimeEdit->setText("0715");
        w.P1LenHourEdit->setText("2");
        w.P1StartDateEdit->setText("20261217");
        w.SelectQualityHigh();
        QTest::mouseClick(w.MonitorStartButton, Qt::LeftButton);
        QCOMPARE(w.engine().state(), Waiting);
        const QByteArray saved = ReadAll(f.settingsPath());
        for (const char* line : {"RecMode=3", "startTime=0715", "lengthHour=2", "startDate=20261217"})
            QVERIFY2(saved.contains(line), saved.constData());
    }

    // Exit removes the marker that makes the next start resume; when it
    // cannot, the user hears so before the program ends.
    void aMarkerThatStaysIsReportedAtExit() {
        Fixture f;
        QTest::mouseClick(f.form->MonitorStartButton, Qt::LeftButton);
        QFile::remove(f.dir.filePath("_monitoring"));
        // The child folder keeps the directory non-empty, so a plain directory removal would fail
        // on it too.
        QVERIFY(QDir(f.dir.path()).mkpath("_monitoring/held")); // nothing removes it as a file
        RecordingBoxes* boxes = f.boxes;
        f.form->close();
        QCOMPARE(boxes->errors.size(), 1);
        QVERIFY2(boxes->errors[0].contains("_monitoring"), qPrintable(boxes->errors[0]));
    }

    void storedValuesReachMenusAndPost() {
        Fixture f;
        f.form.reset();
        WriteAll(f.settingsPath(),
                 "[general]\nRecMode=$3\nActionMode=3\n[program1]\nname=news\n"
                 "server=127.0.0.1\nstartTime=0600\nlengthHour=1\nlengthMin=30\n");
        f.restart();
        TForm1& w = *f.form;
        QVERIFY(w.RecordingHighItem->isChecked());
        QCOMPARE(w.engine().recordingFormat().channels, 2);
        QVERIFY(w.RecEncUploadItem->isChecked());
        QCOMPARE(w.ActionModeText->text(), QStringLiteral("Action: Recording Encoding and Upload"));
        QCOMPARE(w.P1NameEdit->text(), QStringLiteral("news"));
        QCOMPARE(w.P1ServerEdit->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(w.engine().account(1).Server, QStringLiteral("127.0.0.1"));
        QCOMPARE(w.P1StartTimeEdit->text(), QStringLiteral("0600"));
        QCOMPARE(w.DetailGroupBox->title(), QStringLiteral("Reports : news"));
    }

    void dialogSaveMirrorsIntoThePost() {
        Fixture f;
        TForm1& w = *f.form;
        QTest::mouseClick(w.P1SelectButton, Qt::LeftButton);
        QVERIFY(w.Form2->isVisible());
        QCOMPARE(w.Form2->ServerEdit->text(), QStringLiteral("server"));
        QCOMPARE(w.Form2->PassWordEdit->echoMode(), QLineEdit::Password);
        w.Form2->ServerEdit->setText("ftp.example.org");
        QTest::mouseClick(w.Form2->SaveButton, Qt::LeftButton);
        QVERIFY(w.Form2->isVisible());
        QCOMPARE(w.P1ServerEdit->text(), QStringLiteral("ftp.example.org"));
        QCOMPARE(w.engine().account(1).Server, QStringLiteral("ftp.example.org"));
        QVERIFY(ReadAll(f.settingsPath()).contains("server=ftp.example.org\r\n"));
    }

    void dialogCloseCommitsButCaptionWaitsForNextStart() {
        Fixture f;
        TForm1& w = *f.form;
        QTest::mouseClick(w.P1SelectButton, Qt::LeftButton);
        w.Form2->ItemNameEdit->setText("evening");
        QTest::mouseClick(w.Form2->CloseButton, Qt::LeftButton);
        QVERIFY(!w.Form2->isVisible());
        QCOMPARE(w.P1NameEdit->text(), QStringLiteral("evening"));
        QCOMPARE(w.engine().account(1).Name, QStringLiteral("evening"));
        QCOMPARE(w.DetailGroupBox->title(), QStringLiteral("Reports : p1"));
        f.restart();
        QCOMPARE(f.form->DetailGroupBox->title(), QStringLiteral("Reports : evening"));
    }

    void frameCloseAndSetupAgainDropTyping() {
        Fixture f;
        TForm1& w = *f.form;
        QTest::mouseClick(w.P1SelectButton, Qt::LeftButton);
        w.Form2->UploadPathEdit->setText("/typed/");
        QTest::mouseClick(w.P1SelectButton, Qt::LeftButton); // Setup again while open
        QCOMPARE(w.Form2->UploadPathEdit->text(), QStringLiteral("/home/vantor/_work/"));
        w.Form2->UploadPathEdit->setText("/typed/");
        w.Form2->close(); // the frame's close: no commit
        QVERIFY(!w.Form2->isVisible());
        QCOMPARE(w.engine().account(1).UploadPath, QStringLiteral("/home/vantor/_work/"));
        QTest::mouseClick(w.P1SelectButton, Qt::LeftButton);
        QCOMPARE(w.Form2->UploadPathEdit->text(), QStringLiteral("/home/vantor/_work/"));
    }

    // A CR typed into the upload path by hand: the window names the line,
    // and a save keeps the value as it was instead of making another one.
    void aLineBreakInAValueIsNamedAndKept() {
        Fixture f;
        f.form.reset();
        {
            QFile file(f.settingsPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("[general]\r\nRecMode=3\r\n\r\n[program1]\r\nname=p1\r\n"
                       "uploadpath=/\rradio\r\nserver=s\r\n");
        }
        f.restart();
        QCOMPARE(f.boxes->errors.size(), 1);
        QVERIFY2(f.boxes->errors[0].contains("Line 6 of the settings file \"" + f.settingsPath()) &&
                     f.boxes->errors[0].contains("\"uploadpath\""),
                 qPrintable(f.boxes->errors[0]));
        TForm1& w = *f.form;
        QCOMPARE(w.engine().account(1).UploadPath, QStringLiteral("/\rradio"));
        QTest::mouseClick(w.P1SelectButton, Qt::LeftButton);
        w.Form2->ItemNameEdit->setText("kept");
        QTest::mouseClick(w.Form2->SaveButton, Qt::LeftButton);
        const QByteArray saved = ReadAll(f.settingsPath());
        QVERIFY2(saved.contains("name=kept\r\n") && saved.contains("uploadpath=/\rradio\r\n"),
                 saved.constData());
    }

    // Hand edits the engine takes with a word, said at every start-up in a
    // box and in the log, each by its line: a web address no feed can be
    // made for, which stays in the file and in Setup until the user mends
    // it, and a key file that others may read, which stays in use.
    void handEditedLinesAreSaidAtStartUp() {
        Fixture f;
        f.form.reset();
        const QString key = f.dir.filePath("id_ed25519");
        WriteAll(key, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
        QVERIFY(QFile::setPermissions(key, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                               QFile::ReadOther));
        const QByteArray web = "webAddress=javascript:alert(1)//\r\n";
        WriteAll(f.settingsPath(), "[general]\r\nRecMode=3\r\n\r\n[program1]\r\nname=Talk\r\n"
                                   "server=sftp://127.0.0.1\r\n" +
                                       web + "keyFile=" + key.toUtf8() + "\r\n");
        const QString line =
            "The settings file \"" + QDir::toNativeSeparators(f.settingsPath()) + "\", [program1] ";
        const QString refused =
            line + "webAddress: Web holds \"javascript:alert(1)//\"; it takes an http or https "
                   "address with a host, such as https://example.org/radio/. No feed of Talk is "
                   "published until it is put right, in Setup or in the file; its recordings are "
                   "uploaded as before.";
        const QString exposed = line + "keyFile: the private key file \"" + key +
                                "\" is open to other users of this computer (its permissions are "
                                "0644)";
        for (int run = 1; run <= 2; ++run) {
            f.start(At("2007-12-23 08:00:00.000"));
            QCOMPARE(f.boxes->errors, QStringList{refused});
            QCOMPARE(f.boxes->messages.size(), 1);
            QVERIFY2(f.boxes->messages[0].startsWith(exposed), qPrintable(f.boxes->messages[0]));
            QStringList logged;
            for (const LogLine& l : f.form->engine().eventLog().read())
                logged << l.kind + u'|' + l.programme + u'|' + l.message;
            QVERIFY2(logged.contains("warning|Talk|" + refused), qPrintable(logged.join(u'\n')));
            QVERIFY2(logged.contains("warning|Talk|" + f.boxes->messages[0]),
                     qPrintable(logged.join(u'\n')));
            TForm1& w = *f.form;
            QCOMPARE(w.engine().account(1).KeyFile, key);
            QTest::mouseClick(w.P1SelectButton, Qt::LeftButton);
            QCOMPARE(w.Form2->WebAddressEdit->text(), QStringLiteral("javascript:alert(1)//"));
            w.Form2->close();
            // The run's end saves the settings; the line stays for the user to mend.
            f.form.reset();
            const QByteArray saved = ReadAll(f.settingsPath());
            QVERIFY2(saved.contains(web), saved.constData());
        }
    }

    void unreadableSettingsFileIsReportedAndDefaultsHold() {
        Fixture f;
        f.form.reset();
        QFile::remove(f.settingsPath());
        QVERIFY(QDir().mkdir(
            f.settingsPath())); // a folder where the file should be: unreadable, even for root
        f.restart();
        QCOMPARE(f.boxes->errors.size(), 1);
        QVERIFY2(f.boxes->errors[0].contains(f.settingsPath()), qPrintable(f.boxes->errors[0]));
        TForm1& w = *f.form;
        QCOMPARE(w.engine().state(), Idle); // start-up still reached a truthful state
        QVERIFY(w.RecordingLowItem->isChecked());
        QCOMPARE(w.P1NameEdit->text(), QStringLiteral("KBS1"));
        // The save cannot write either: reported, and the values stay in memory.
        f.boxes->errors.clear();
        QTest::mouseClick(w.P1SelectButton, Qt::LeftButton);
        w.Form2->ItemNameEdit->setText("kept");
        QTest::mouseClick(w.Form2->CloseButton, Qt::LeftButton);
        QCOMPARE(f.boxes->errors.size(), 1);
        QVERIFY(f.boxes->errors[0].contains(f.settingsPath()));
        QVERIFY(w.Form2->isVisible()); // a failed commit keeps the dialog open
        QCOMPARE(w.engine().account(1).Name, QStringLiteral("kept"));
        QVERIFY(QDir().rmdir(f.settingsPath()));
        QTest::mouseClick(w.Form2->SaveButton, Qt::LeftButton); // a later save succeeds
        QVERIFY(ReadAll(f.settingsPath()).contains("name=kept\r\n"));
    }
};

// Supplies main() with an application object and runs the private slots in the order declared. The
// .moc include has to follow because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestMainFormSettings)
#include "tst_mainform_settings.moc"
