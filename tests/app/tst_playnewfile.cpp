// Play after a playback that outlived Monitor Start: the file named in the
// report row is the one heard. The window with its real parts: the real
// playback (Qt Multimedia) to a real sound server, whose output the test
// records, the real converter and a real FTP server; the test sound platform
// stands in for the input, fed by a clock that only the test moves.
#include "Mp3Player.h"
#include "MainForm.h"
#include "MciNotifyEvent.h"
#include "QtPlayback.h"
#include "RecordingBoxes.h"
#include "SinkListener.h"
#include "StoppedRecordings.h"
#include "TestSoundBackend.h"
#include "TestTime.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kOldHz = 500;     // yesterday's programme
constexpr int kNewHz = 1200;    // today's
constexpr double kHeard = 0.05; // a tone's amplitude when it plays (the input's is about 0.5)

// Counts the play notifications that reach the player, whatever it makes of them.
class NotificationCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == MciNotifyEvent::eventType())
            ++count;
        return false;
    }
};

struct Window {
    QTemporaryDir dir;
    ManualClock* clock = nullptr;
    std::shared_ptr<TestSoundBackend> input;
    RecordingBoxes* boxes = nullptr;
    std::unique_ptr<TForm1> form;
    NotificationCounter notifications;

    Window() {
        QFile::link(QStringLiteral(TAVREL_FFMPEG), dir.filePath("ffmpeg.exe"));
        auto ownClock = std::make_unique<ManualClock>(At("2007-12-22 05:00:00.000"));
        auto ownBoxes = std::make_unique<RecordingBoxes>();
        clock = ownClock.get();
        boxes = ownBoxes.get();
        // A recording holds as much tone as the clock moved while it ran.
        input = std::make_shared<TestSoundBackend>(clock, 60000);
        MainFormServices services;
        services.clock = std::move(ownClock);
        services.boxes = std::move(ownBoxes);
        services.executablePath = dir.filePath("tavrel");
        services.mci = std::make_unique<MciInterpreter>(input, std::make_shared<QtPlayback>());
        services.ftpPort = qEnvironmentVariableIntValue("FTP_PORT");
        form = std::make_unique<TForm1>(std::move(services));
        form->CreateServerSettingDialog();
        // The engine's own player, whose play notifications are counted.
        form->engine().findChild<Mp3Player*>()->installEventFilter(&notifications);

        form->P1StartDateEdit->setText("20070101");
        form->P1StartTimeEdit->setText("0600"); // records 05:59:50 to 06:00:10
        form->P1LenHourEdit->setText("0");
        form->P1LenMinEdit->setText("00");
        form->P1NameEdit->setText("News");
        form->P1ServerEdit->setText("127.0.0.1");
        ProgramSettings settings = form->settings();
        TFtpSession& profile = settings.first().Session;
        profile.UserName = qEnvironmentVariable("FTP_USER");
        profile.Password = qEnvironmentVariable("FTP_PASSWORD");
        profile.UploadPath = "/";
        form->applySettings(settings);
    }

    // One day's cycle while monitoring: a recording of `lengthMs` of a
    // `hz` tone that ends at 06:00:10, its conversion and its upload.
    void recordDay(const QString& day, qint64 lengthMs, int hz) {
        const QDateTime end = At(qPrintable(day + " 06:00:10.001"));
        input->setToneHz(hz);
        tickAt(end.addMSecs(-lengthMs));
        QCOMPARE(form->engine().state(), Recording);
        tickAt(end);
        QCOMPARE(form->engine().state(), RecordDone);
        QVERIFY(QTest::qWaitFor(
            [&] {
                tick();
                return form->engine().state() == Waiting;
            },
            60000));
        QCOMPARE(form->File1UploadEdit->text(), QStringLiteral("done"));
    }
    void tickAt(const QDateTime& now) {
        clock->set(now);
        tick();
    }
    void tick() {
        if (form->engine().isTicking())
            form->engine().tick();
        QVERIFY(LetStoppedRecordingsFinish(form->engine()));
    }
    void click(QPushButton* button) {
        QVERIFY(button->isEnabled());
        QTest::mouseClick(button, Qt::LeftButton);
    }
};

} // namespace

class TestPlayNewFile : public QObject {
    Q_OBJECT

private slots:
    void playAfterMonitoringPlaysTheRowsFile_data() {
        QTest::addColumn<qint64>("oldLengthMs");
        QTest::addColumn<bool>("oldEndsWhileMonitoring");
        // The old file ends while the window monitors: its notification is
        // ignored there and the file stays open under "mp3".
        QTest::newRow("old file ended") << qint64(1500) << true;
        // The old file still plays when monitoring is stopped again.
        QTest::newRow("old file still plays") << qint64(20000) << false;
    }
    void playAfterMonitoringPlaysTheRowsFile() {
        QFETCH(qint64, oldLengthMs);
        QFETCH(bool, oldEndsWhileMonitoring);
        Window w;
        TForm1& form = *w.form;
        SinkListener heard;
        QVERIFY(heard.start());

        // Yesterday: recorded, converted, uploaded; then played.
        w.click(form.MonitorStartButton);
        w.recordDay("2007-12-22", oldLengthMs, kOldHz);
        const QString oldName = form.File1EncodedEdit->text();
        QCOMPARE(oldName, QStringLiteral("071222-0600-News.mp3"));
        w.click(form.MonitorStopButton);
        const qint64 firstPlay = heard.position();
        w.click(form.File1PlayButton);
        QCOMPARE(form.engine().state(), Playing);
        QVERIFY2(
            QTest::qWaitFor(
                [&] { return heard.blocksWithTone(firstPlay, heard.position(), kOldHz, kHeard); },
                10000),
            "the old file is not heard");

        // Monitoring starts while it plays, and goes on to today's recording.
        w.click(form.MonitorStartButton);
        QCOMPARE(form.engine().state(), Waiting);
        if (oldEndsWhileMonitoring)
            QTRY_COMPARE_WITH_TIMEOUT(w.notifications.count, 1, 15000);
        w.recordDay("2007-12-23", 3000, kNewHz);
        QCOMPARE(form.File1EncodedEdit->text(), QStringLiteral("071223-0600-News.mp3"));
        w.click(form.MonitorStopButton);
        QCOMPARE(form.engine().state(), Idle);
        if (!oldEndsWhileMonitoring) {
            // Still playing: no end came, and it is heard right now.
            QCOMPARE(w.notifications.count, 0);
            const qint64 now = heard.position();
            QVERIFY(QTest::qWaitFor([&] { return heard.position() >= now + 3 * heard.kBlock; }));
            QVERIFY2(heard.blocksWithTone(now, heard.position(), kOldHz, kHeard) > 0,
                     "the old file no longer plays at Monitor Stop");
        }

        // Play: today's file, from its start to its end, and nothing of yesterday's.
        const int notificationsBefore = w.notifications.count;
        const qint64 from = heard.position();
        w.click(form.File1PlayButton);
        QCOMPARE(form.engine().state(), Playing);
        QTRY_COMPARE_WITH_TIMEOUT(form.engine().state(), Idle, 15000);
        QCOMPARE(w.notifications.count, notificationsBefore + 1); // the new file's end only
        QVERIFY(!form.PlayStopButton->isEnabled());
        QVERIFY(form.File1PlayButton->isEnabled());
        // What the sound server still held when the end came.
        const qint64 ended = heard.position();
        QVERIFY(QTest::qWaitFor([&] { return heard.position() >= ended + 5 * heard.kBlock; }));
        const qint64 to = heard.position();

        const int newBlocks = heard.blocksWithTone(from, to, kNewHz, kHeard);
        const int oldBlocks = heard.blocksWithTone(from, to, kOldHz, kHeard);
        const QString levels =
            QStringLiteral("new: %1 tenths of a second, old: %2").arg(newBlocks).arg(oldBlocks);
        // 3 s of the new tone; of the old one at most what the server had
        // queued at the click, which may straddle two tenths.
        QVERIFY2(newBlocks >= 25, qPrintable(levels));
        QVERIFY2(oldBlocks <= 2, qPrintable(levels));
        QVERIFY(w.boxes->errors.isEmpty());
    }
};

QTEST_MAIN(TestPlayNewFile)
#include "tst_playnewfile.moc"
