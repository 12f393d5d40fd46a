// A keyring that takes its time (locked, busy, or paused as here) must not let
// the cycle run before start-up has loaded the settings: reading the password
// waits in a nested event loop, and a tick delivered there would find the
// built-in post and an empty server profile.
#include "MainFormFixture.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

class TestSlowKeyring : public QObject {
    Q_OBJECT

private slots:
    void noTickBeforeStartUpEnds() {
        const pid_t keyring = pid_t(qEnvironmentVariableIntValue("TAVREL_KEYRING_PID"));
        QVERIFY(keyring > 0);
        QTemporaryDir dir;
        {
            QFile ini(dir.filePath("tavrel.ini"));
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[program1]\nname=news\nserver=127.0.0.1\nstartTime=1200\n"
                      "lengthHour=0\nlengthMin=30\nstartDate=20070101\n");
            QFile list(dir.filePath("_pending_uploads.json"));
            QVERIFY(list.open(QIODevice::WriteOnly));
            list.write(R"([{"mp3": "061231-1200-news.mp3", "failures": 1,)"
                       R"( "nextTry": "2006-12-31T12:05:00"}])");
        }
        QFile(dir.filePath("061231-1200-news.mp3")).open(QIODevice::WriteOnly);

        // Inside the window of the post the controls are built with
        // (00:00 for 10 minutes from 2007-01-01), and a pending upload is due.
        auto clock = std::make_unique<ManualClock>(At("2007-01-01 00:00:30.000"));
        auto sound = std::make_shared<TestSoundBackend>(clock.get(), 2000);
        MainFormServices services;
        services.clock = std::move(clock);
        services.boxes = std::make_unique<RecordingBoxes>();
        services.executablePath = dir.filePath("tavrel");
        services.mci = std::make_unique<MciInterpreter>(sound, sound);
        services.secrets = std::make_unique<SecretStore>(QStringLiteral("Tavrel"),
                                                         std::chrono::milliseconds(1500));

        QCOMPARE(::kill(keyring, SIGSTOP), 0);
        std::unique_ptr<TForm1> form;
        QElapsedTimer waited;
        waited.start();
        form = std::make_unique<TForm1>(std::move(services));
        ::kill(keyring, SIGCONT);
        QVERIFY2(waited.elapsed() >= 1000, "the keyring was not waited for");

        QCOMPARE(form->engine().AppState, Idle);
        // No recording began: the one recording known is the pending upload's.
        QCOMPARE(form->engine().history().size(), 1);
        QCOMPARE(form->File1EncodedEdit->text(), QStringLiteral("061231-1200-news.mp3"));
        QCOMPARE(form->P1StartTimeEdit->text(), QStringLiteral("1200"));
        const auto& pending = form->engine().pendingUploads().items();
        QCOMPARE(pending.size(), 1);
        QCOMPARE(pending[0].failures, 1); // no retry ran with an empty profile
        QVERIFY2(pending[0].lastError.isEmpty(), qPrintable(pending[0].lastError));
        QVERIFY(form->Timer1->isActive()); // and the cycle runs once start-up is done
    }
};

QTEST_MAIN(TestSlowKeyring)
#include "tst_slowkeyring.moc"
