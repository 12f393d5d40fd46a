// Nothing the user recorded is lost at the window's edges: a conversion that
// fails (whether or not monitoring was stopped meanwhile), a name too long for
// the file system, a stop at an unlucky instant, a hand-edited pending list,
// a save that fails when the program ends.
#include "MainFormFixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The converter's stand-in: a shell script at the converter's place.
void InstallConverter(const Fixture& f, const QByteArray& body) {
    const QString path = f.dir.filePath("ffmpeg.exe");
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Message boxes whose texts outlive the window, for what it says as it goes.
struct LoggedBoxes final : MessageBoxes {
    explicit LoggedBoxes(QStringList& log)
        : log_(log) {}
    void showError(const QString& text) override { log_ << "error: " + ErrorBoxText(text); }
    void showMessage(const QString& text) override { log_ << "message: " + text; }
    void showErrorAndWait(const QString& text) override { log_ << "waited: " + ErrorBoxText(text); }
    QStringList& log_;
};

} // namespace

class TestKeeping : public QObject {
    Q_OBJECT

private slots:
    // The recording is kept beside the MP3 it was meant to become, and the
    // window says where, whether the cycle ran on or was stopped meanwhile.
    void failedConversionKeepsTheWav_data() {
        QTest::addColumn<QByteArray>("converter");
        QTest::addColumn<bool>("stopMeanwhile");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("why");
        QTest::newRow("exit code 1") << QByteArray("exit 1") << false << "KBS1"
                                     << "exit code 1";
        QTest::newRow("exit code 1, stopped meanwhile")
            << QByteArray("sleep 1; exit 1") << true << "KBS1"
            << "exit code 1";
        QTest::newRow("exit code 0, no MP3") << QByteArray("exit 0") << false << "KBS1"
                                             << "without writing the MP3 file";
        QTest::newRow("exit code 0, no MP3, stopped meanwhile")
            << QByteArray("sleep 1; exit 0") << true << "KBS1"
            << "without writing the MP3 file";
        QTest::newRow("a name of 240 bytes")
            << QByteArray("exit 1") << false << QString(80, QChar(0x65E5)) << "exit code 1";
    }
    void failedConversionKeepsTheWav() {
        QFETCH(QByteArray, converter);
        QFETCH(bool, stopMeanwhile);
        QFETCH(QString, name);
        QFETCH(QString, why);
        Fixture f("2007-12-23 09:00:00.000");
        TForm1& w = *f.form;
        InstallConverter(f, converter);
        w.P1NameEdit->setText(name);
        f.setPost("20070101", "0930", "0", "00");
        w.StartMonitoring();
        f.tickAt("2007-12-23 09:29:50.001");
        f.tickAt("2007-12-23 09:30:10.001");
        QCOMPARE(w.AppState, RecordDone);
        if (stopMeanwhile)
            QTimer::singleShot(300, &w, [&] { w.MonitorStopButton->click(); });
        f.tick(); // converts
        QCOMPARE(w.AppState, stopMeanwhile ? Idle : Waiting);
        QCOMPARE(f.boxes->errors.size(), 1);
        QVERIFY2(f.boxes->errors[0].contains(why), qPrintable(f.boxes->errors[0]));
        QCOMPARE(w.File1UploadEdit->text(), QStringLiteral("failed"));

        QVERIFY(!QFile::exists(f.dir.filePath("_record.wav")));
        const QStringList kept = QDir(f.dir.path()).entryList({"071223-0930-*.wav"});
        QCOMPARE(kept.size(), 1);
        QVERIFY(kept[0].toUtf8().size() <= 255);
        QCOMPARE(f.boxes->messages.size(), 1);
        QVERIFY2(f.boxes->messages[0].contains(kept[0]), qPrintable(f.boxes->messages[0]));
        // The next day's recording does not touch it.
        const QByteArray audio = ConverterFileBytes(f.dir.filePath(kept[0]));
        QVERIFY(audio.size() > 44);
        if (stopMeanwhile)
            w.StartMonitoring();
        f.tickAt("2007-12-24 09:29:50.001");
        f.tickAt("2007-12-24 09:30:10.001");
        QCOMPARE(w.AppState, RecordDone);
        QCOMPARE(ConverterFileBytes(f.dir.filePath(kept[0])), audio);
    }

    // The MP3 is on the server and only the goodbye was left: the row says
    // "done" and the WAV goes, as if the goodbye had been said.
    void stopBeforeTheGoodbyeKeepsTheDone() {
        Fixture f;
        TForm1& w = *f.form;
        w.MainSession->Mp3FileName = "071223-0800-KBS1.mp3";
        WriteFile(f.dir.filePath("_record.wav"), "RIFF");
        WriteFile(f.dir.filePath(w.MainSession->Mp3FileName), "ID3");
        w.StartMonitoring();
        w.SetAppState(FTPDisconnecting);
        w.MonitorStopButton->click();
        QCOMPARE(w.AppState, Idle);
        QCOMPARE(w.File1UploadEdit->text(), QStringLiteral("done"));
        QVERIFY(w.File1PlayButton->isEnabled());
        QVERIFY(!QFile::exists(f.dir.filePath("_record.wav")));
        QVERIFY(w.pendingUploads().isEmpty());
    }

    // A hand-edited list may name any path; only plain names of the program
    // directory are ever uploaded.
    void pendingNamesOutsideTheFolderAreDropped() {
        Fixture f;
        WriteFile(f.dir.filePath("_pending_uploads.json"), R"([
            {"mp3": "../outside.mp3", "failures": 1, "nextTry": "2007-12-23T08:00:00"},
            {"mp3": "/etc/passwd", "failures": 1, "nextTry": "2007-12-23T08:00:00"},
            {"mp3": "..", "failures": 1, "nextTry": "2007-12-23T08:00:00"},
            {"mp3": "071223-0600-KBS1.mp3", "failures": 1, "nextTry": "2007-12-23T08:05:00"}
        ])");
        f.restart();
        const auto& items = f.form->pendingUploads().items();
        QCOMPARE(items.size(), 1);
        QCOMPARE(items[0].mp3Name, QStringLiteral("071223-0600-KBS1.mp3"));
        QCOMPARE(f.boxes->errors.size(), 1);
        QVERIFY2(f.boxes->errors[0].contains(u"outside the program directory"),
                 qPrintable(f.boxes->errors[0]));
    }

    // The time of the next try is why the line exists: it must fit.
    void pendingLineFitsTheStatusLine_data() {
        QTest::addColumn<QString>("nextTry");
        QTest::addColumn<int>("count");
        QTest::newRow("today") << "2007-12-23T08:05:00" << 1;
        QTest::newRow("tomorrow") << "2007-12-24T09:35:00" << 1;
        QTest::newRow("many, in a week") << "2007-12-30T23:59:00" << 120;
    }
    void pendingLineFitsTheStatusLine() {
        QFETCH(QString, nextTry);
        QFETCH(int, count);
        Fixture f;
        const QString shows = nextTry.right(8).left(5); // HH:mm
        QByteArray list = "[";
        for (int i = 0; i < count; ++i)
            list +=
                QStringLiteral(R"(%1{"mp3": "071223-0600-%2.mp3", "failures": 1, "nextTry": "%3"})")
                    .arg(i ? "," : "")
                    .arg(i)
                    .arg(nextTry)
                    .toUtf8();
        WriteFile(f.dir.filePath("_pending_uploads.json"), list + "]");
        f.restart();
        QLabel* line = f.form->FtpStatusLabel;
        QVERIFY2(line->text().contains(shows), qPrintable(line->text()));
        QVERIFY2(line->text().startsWith(QString::number(count)), qPrintable(line->text()));
        const int room = f.form->DetailGroupBox->width() - line->x() - 4;
        QVERIFY2(line->fontMetrics().horizontalAdvance(line->text()) <= room,
                 qPrintable(line->text()));
    }

    void emptyFileLeavesTheBarEmptyAndStill() {
        Fixture f;
        QProgressBar* bar = f.form->FtpWorkProgressBar;
        f.form->IdFTP1WorkBegin(0);
        QVERIFY(bar->maximum() > bar->minimum()); // 0..0 would be Qt's moving "busy" bar
        QCOMPARE(bar->value(), 0);
        f.form->IdFTP1WorkEnd();
        QCOMPARE(bar->value(), 0);
    }

    // The server setting dialog is a window of its own; the program still
    // ends with the main window.
    void closingTheWindowWithSetupOpenEndsTheProgram() {
        Fixture f;
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        f.form->P1SelectButton->click();
        QVERIFY(f.form->Form2->isVisible());
        f.form->Exit1->trigger();
        // With no window left visible, the event loop ends.
        for (QWidget* window : QApplication::topLevelWidgets())
            QVERIFY2(!window->isVisible(), qPrintable(window->windowTitle()));
    }

    // Exit: the user is there, and a save that fails waits in a box before
    // the program ends.
    void failedSaveAtExitIsShown() {
        QTemporaryDir dir;
        QStringList log;
        {
            MainFormServices services;
            services.clock = std::make_unique<ManualClock>(At("2007-12-23 08:00:00.000"));
            services.boxes = std::make_unique<LoggedBoxes>(log);
            services.executablePath = dir.filePath("tavrel");
            TForm1 form(std::move(services));
            log.clear(); // what start-up said
            QVERIFY(QDir(dir.path()).mkdir("tavrel.ini"));
            form.Exit1->trigger();
        }
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].startsWith(u"waited: ") && log[0].contains(u"tavrel.ini"),
                 qPrintable(log.join(u'\n')));
    }

private:
    static QByteArray ConverterFileBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

QTEST_MAIN(TestKeeping)
#include "tst_keeping.moc"
