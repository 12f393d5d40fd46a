// A keyring that takes its time (locked, busy, or paused as here) holds up
// nothing but the uploads that need its password: the window shows the post
// from the file at once, the cycle ticks and records on time, and an upload
// waits in the pending uploads until the password has come. At Exit, a
// password still on its way to the keyring lands before the program ends.
#include "MainFormFixture.h"
#include "RecordsOnDisk.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

namespace {

// Long enough for a busy machine; the keyring is never paused this long.
constexpr std::chrono::milliseconds kStoreTimeout{20000};

pid_t keyringPid() {
    return pid_t(qEnvironmentVariableIntValue("TAVREL_KEYRING_PID"));
}

QString passwordEntry(const QTemporaryDir& dir) {
    return SecretStore::EntryKey(dir.filePath("tavrel.ini"), QStringLiteral("program1"),
                                 QStringLiteral("password"));
}

// What the keyring holds for the entry, asked afresh.
QString storedPassword(const QString& entry) {
    SecretStore secrets;
    std::optional<SecretStore::ReadResult> read;
    secrets.Read(entry, nullptr, [&](const SecretStore::ReadResult& r) { read = r; });
    if (!QTest::qWaitFor([&] { return read.has_value(); }, 60000))
        return QStringLiteral("(no answer)");
    return read->text;
}

bool storePassword(const QString& entry, const QString& password) {
    SecretStore secrets;
    std::optional<bool> stored;
    secrets.Write(entry, password, nullptr,
                  [&](const SecretStore::WriteResult& r) { stored = r.stored; });
    return QTest::qWaitFor([&] { return stored.has_value(); }, 60000) && *stored;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

std::unique_ptr<TForm1> windowIn(const QTemporaryDir& dir, const char* now,
                                 RecordingBoxes** boxes = nullptr, ManualClock** clock = nullptr) {
    auto ownClock = std::make_unique<ManualClock>(At(now));
    auto ownBoxes = std::make_unique<RecordingBoxes>();
    if (boxes)
        *boxes = ownBoxes.get();
    if (clock)
        *clock = ownClock.get();
    auto sound = std::make_shared<TestSoundBackend>(ownClock.get(), 2000);
    MainFormServices services;
    services.clock = std::move(ownClock);
    services.boxes = std::move(ownBoxes);
    services.executablePath = dir.filePath("tavrel");
    services.mci = std::make_unique<MciInterpreter>(sound, sound);
    services.ftpPort = quint16(qEnvironmentVariableIntValue("FTP_PORT"));
    services.secrets = std::make_unique<SecretStore>(QStringLiteral("Tavrel"), kStoreTimeout);
    auto form = std::make_unique<TForm1>(std::move(services));
    form->CreateServerSettingDialog();
    return form;
}

// Runs `hidden` when the watched window goes.
class HideWatch : public QObject {
public:
    explicit HideWatch(std::function<void()> hidden)
        : hidden_(std::move(hidden)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide)
            hidden_();
        return false;
    }

private:
    std::function<void()> hidden_;
};

// Resumes the keyring however the test ends.
struct PausedKeyring {
    PausedKeyring() { paused = ::kill(keyringPid(), SIGSTOP) == 0; }
    ~PausedKeyring() { resume(); }
    void resume() {
        if (std::exchange(paused, false))
            ::kill(keyringPid(), SIGCONT);
    }
    bool paused = false;
};

} // namespace

class TestSlowKeyring : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY2(keyringPid() > 0, "run under with-keyring");
        QVERIFY2(qEnvironmentVariableIntValue("FTP_PORT") > 0, "run under with-ftp");
    }

    void recordsOnTimeAndUploadsOnceThePasswordComes() {
        QTemporaryDir dir;
        const QString password = qEnvironmentVariable("FTP_PASSWORD");
        QVERIFY(storePassword(passwordEntry(dir), password));
        QVERIFY(writeFile(
            dir.filePath("tavrel.ini"),
            "[program1]\r\nname=news\r\nserver=127.0.0.1\r\nusername=" + qgetenv("FTP_USER") +
                "\r\nuploadpath=/\r\nstartTime=0001\r\nlengthHour=0\r\n"
                "lengthMin=01\r\nstartDate=20070101\r\n"));
        // An MP3 of an earlier run waits in the pending uploads and is due.
        QVERIFY(writeFile(dir.filePath("_pending_uploads.json"),
                          R"([{"mp3": "061231-1200-news.mp3", "failures": 1,)"
                          R"( "nextTry": "2006-12-31T12:05:00"}])"));
        QVERIFY(writeFile(dir.filePath("061231-1200-news.mp3"), "an earlier news"));
        const QString uploaded = qEnvironmentVariable("FTP_ROOT") + "/061231-1200-news.mp3";

        PausedKeyring keyring;
        QVERIFY(keyring.paused);
        ManualClock* clock = nullptr;
        QElapsedTimer made;
        made.start();
        const auto form = windowIn(dir, "2007-01-01 00:00:30.000", nullptr, &clock);
        QVERIFY2(made.elapsed() < kStoreTimeout.count() / 2, "the window waited for the keyring");
        CycleEngine& engine = form->engine();

        // The post and the profile are the file's; only the password is missing.
        QCOMPARE(form->P1StartTimeEdit->text(), QStringLiteral("0001"));
        QCOMPARE(form->P1NameEdit->text(), QStringLiteral("news"));
        QCOMPARE(engine.account(1).Server, QStringLiteral("127.0.0.1"));
        QCOMPARE(engine.account(1).Password, QString());
        QVERIFY(form->SecretsBusy());
        QVERIFY(form->engine().isTicking());

        // Monitor Start saves what is on screen; the password the keyring
        // has not given yet is not overwritten with the empty one.
        QTest::mouseClick(form->MonitorStartButton, Qt::LeftButton);
        QCOMPARE(engine.state(), Waiting);
        const auto tickAt = [&](const char* now) {
            clock->set(At(now));
            QCoreApplication::processEvents();
            if (form->engine().isTicking())
                engine.tick();
            QCoreApplication::processEvents();
            QVERIFY(LetStoppedRecordingsFinish(engine));
        };
        tickAt("2007-01-01 00:00:50.000");
        tickAt("2007-01-01 00:01:00.100");
        QCOMPARE(engine.state(), Recording); // on time, keyring or not
        tickAt("2007-01-01 00:02:10.100");
        tickAt("2007-01-01 00:02:20.000");
        QCOMPARE(engine.state(), Waiting);
        QCOMPARE(engine.history().size(), 2);

        // Nothing went to the server without the password, and the waiting
        // upload counted no failure.
        QVERIFY(form->SecretsBusy());
        QVERIFY(!QFile::exists(uploaded));
        QVERIFY(!engine.isBusyInBackground() && !engine.hasOpenBackgroundConnection());
        const auto earlier = [&]() -> std::optional<RecordingRecord> {
            for (const RecordingRecord& r : PendingOnDisk())
                if (r.mp3Name == QStringLiteral("061231-1200-news.mp3"))
                    return r;
            return std::nullopt;
        };
        QTRY_VERIFY(earlier());
        QCOMPARE(earlier()->failures, 1);
        QVERIFY2(earlier()->lastError.isEmpty(), qPrintable(earlier()->lastError));

        keyring.resume();
        QTRY_COMPARE_WITH_TIMEOUT(engine.account(1).Password, password, 30000);
        // The held upload goes with one of the next ticks (the new recording's
        // WAV, left for a later conversion, may come first).
        QDateTime at = At("2007-01-01 00:03:00.000");
        for (int step = 0; step < 10 && earlier(); ++step, at = at.addSecs(10)) {
            clock->set(at);
            if (form->engine().isTicking())
                engine.tick();
            if (QTest::qWaitFor([&] { return !earlier(); }, 3000))
                break;
        }
        QVERIFY(!earlier());
        QVERIFY(QFile::exists(uploaded));
        QCOMPARE(QFile(uploaded).size(), qint64(15));
        QTRY_VERIFY_WITH_TIMEOUT(!form->SecretsBusy(), 30000);
        QCOMPARE(storedPassword(passwordEntry(dir)), password);
    }

    // A clear password from an older file moves into the keyring at the
    // first save; until the keyring has it, the file keeps its line, so that
    // a power cut meanwhile loses nothing.
    void aClearPasswordStaysUntilTheKeyringHasIt() {
        QTemporaryDir dir;
        const QString ini = dir.filePath("tavrel.ini");
        QVERIFY(writeFile(ini, "[program1]\r\nname=news\r\npassword=from the file\r\n"));
        const auto fileHas = [&](const QByteArray& text) {
            QFile file(ini);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains(text);
        };
        PausedKeyring keyring;
        QVERIFY(keyring.paused);
        const auto form = windowIn(dir, "2007-12-23 08:00:00.000");
        QCOMPARE(form->engine().account(1).Password, QStringLiteral("from the file"));

        form->P1NameEdit->setText(QStringLiteral("evening news"));
        QTest::mouseClick(form->MonitorStartButton, Qt::LeftButton);
        QCOMPARE(form->engine().state(), Waiting);
        QVERIFY(form->SecretsBusy());
        QVERIFY2(fileHas("name=evening news"), "the post is saved at once");
        QVERIFY2(fileHas("password=from the file"), "the only copy of the password went");

        keyring.resume();
        QTRY_VERIFY_WITH_TIMEOUT(!form->SecretsBusy(), 30000);
        QVERIFY(!fileHas("password"));
        QVERIFY(fileHas("name=evening news"));
        QCOMPARE(storedPassword(passwordEntry(dir)), QStringLiteral("from the file"));
    }

    // Exit while the keyring does not answer: the window stays, disabled,
    // until the password saved last is in the keyring, then it goes.
    void exitWaitsForThePasswordWrite() {
        QTemporaryDir dir;
        QVERIFY(storePassword(passwordEntry(dir), QStringLiteral("before")));
        RecordingBoxes* boxes = nullptr;
        const auto form = windowIn(dir, "2007-12-23 08:00:00.000", &boxes);
        form->show();
        QTRY_COMPARE_WITH_TIMEOUT(form->engine().account(1).Password, QStringLiteral("before"),
                                  30000);
        QTRY_VERIFY_WITH_TIMEOUT(!form->SecretsBusy(), 30000);

        PausedKeyring keyring;
        QVERIFY(keyring.paused);
        // Two saves of the password, then Exit: the later one is the one kept.
        form->P1SelectButtonClick();
        TForm2& setup = *form->Form2;
        setup.PassWordEdit->setText(QStringLiteral("first"));
        QTest::mouseClick(setup.SaveButton, Qt::LeftButton);
        setup.PassWordEdit->setText(QStringLiteral("second"));
        QTest::mouseClick(setup.CloseButton, Qt::LeftButton);
        form->Exit1->trigger();
        QCoreApplication::processEvents();
        QVERIFY(form->isVisible());
        QVERIFY(!form->isEnabled());
        QVERIFY(form->SecretsBusy());
        bool busyAtClose = true;
        HideWatch watch([&] { busyAtClose = form->SecretsBusy(); });
        form->installEventFilter(&watch);

        keyring.resume();
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 30000);
        QVERIFY2(!busyAtClose, "the window went before the keyring answered");
        QVERIFY2(boxes->errors.isEmpty(), qPrintable(boxes->errors.join(u'\n')));
        QCOMPARE(storedPassword(passwordEntry(dir)), QStringLiteral("second"));
    }
};

QTEST_MAIN(TestSlowKeyring)
#include "tst_slowkeyring.moc"
