// Everything after a capture, driven directly: the pipeline with a transport
// that keeps its server in memory (FakeTransport), a real converter process
// standing in for FFmpeg, the records in a program folder of the test's own,
// and a clock the test moves. No ticks: the test asks for the next job where
// the engine's tick would.
#include "FakeTransport.h"
#include "History.h"
#include "Notifier.h"
#include "ProgramDir.h"
#include "RecordBook.h"
#include "RecordingBoxes.h"
#include "RecordingPipeline.h"
#include "RecordingQueue.h"
#include "RecordsOnDisk.h"
#include "TestTime.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <map>

namespace {

QStringList Verbs(const QStringList& log) {
    QStringList verbs;
    for (const QString& line : log)
        verbs << line.section(u' ', 0, 0);
    return verbs;
}

// The engine's side, as the pipeline asks it: a state line, the accounts.
struct TestHost final : RecordingPipeline::Host {
    explicit TestHost(const Clock& clock)
        : clock_(clock) {}
    TAppState stateSet() const override { return state; }
    void setState(TAppState s) override {
        state = s;
        states << s;
    }
    bool anyCapture() const override { return false; }
    bool recordingIsNear() const override { return near; }
    TFtpSession* accountOf(int number) override {
        const auto it = accounts.find(number);
        return it == accounts.end() ? nullptr : &it->second;
    }
    QString uploadsHeldOf(int number) const override { return held.value(number); }
    bool isConfigured(int number) const override { return accounts.count(number) > 0; }
    void dropVanishedWork() override { ++vanished; }
    void setPlayable(bool p) override { playable = p; }
    QDateTime now() const override { return clock_.now(); }

    const Clock& clock_;
    TAppState state = Waiting;
    QList<TAppState> states;
    bool near = false;
    std::map<int, TFtpSession> accounts;
    QMap<int, QString> held;
    int vanished = 0;
    bool playable = false;
};

// A program folder with its records, a pipeline over them and a server.
struct Bench {
    QTemporaryDir dir;
    ManualClock clock{At("2027-01-10 06:10:00.000")};
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::unique_ptr<RecordingQueue> queue;
    std::unique_ptr<History> history;
    RecordingBoxes* boxes = nullptr;
    std::unique_ptr<Notifier> notifier;
    std::unique_ptr<RecordBook> records;
    TestHost host{clock};
    std::unique_ptr<RecordingPipeline> pipeline;
    QList<int> transportsFor; // the programme each transport was made for
    QList<Notice> told;

    Bench() {
        UseExecutablePath(dir.filePath("tavrel"));
        const QString converter = dir.filePath("ffmpeg.exe");
        QFile script(converter);
        if (script.open(QIODevice::WriteOnly))
            script.write("#!/bin/sh\nexec cp \"$2\" \"$3\"\n");
        script.close();
        QFile::setPermissions(converter, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        queue = std::make_unique<RecordingQueue>(ProgramDir());
        queue->load(clock.now());
        history = std::make_unique<History>(*queue);
        auto ownBoxes = std::make_unique<RecordingBoxes>();
        boxes = ownBoxes.get();
        notifier = std::make_unique<Notifier>(std::move(ownBoxes));
        QObject::connect(notifier.get(), &Notifier::told,
                         [this](const Notice& notice) { told << notice; });
        records = std::make_unique<RecordBook>(*queue, *history, *notifier);
        pipeline = std::make_unique<RecordingPipeline>(host, *records, clock,
                                                       [this](int programme) -> Transport* {
                                                           transportsFor << programme;
                                                           return new FakeTransport(server);
                                                       });
    }
    ~Bench() {
        // As the engine ends: the records' writer is done before the pipeline goes.
        queue->flush();
        pipeline.reset();
        queue.reset();
        UseExecutablePath({});
    }

    TFtpSession& account(int number, const QString& name) {
        TFtpSession& a = host.accounts[number];
        a.Name = name;
        a.Server = QStringLiteral("server-%1.example").arg(number);
        a.UserName = QStringLiteral("user");
        a.UploadPath = QStringLiteral("/");
        return a;
    }

    // One of this run's recordings of programme `number`, its WAV whole and
    // its record at Captured (or Converted, its MP3 made already).
    QString recording(int number, const QString& stem, RecordingRecord::Stage stage,
                      const QByteArray& audio = QByteArray(4000, 'a')) {
        RecordingRecord r;
        r.id = queue->newId(clock.now(), number);
        r.programme = number;
        r.name = host.accounts[number].Name;
        r.plannedStart = At("2027-01-10 05:59:50.000");
        r.plannedEnd = At("2027-01-10 06:01:10.000");
        r.startedAt = r.plannedStart;
        r.endedAt = r.plannedEnd;
        r.wavName = stem + QStringLiteral(".wav");
        r.mp3Name = stem + QStringLiteral(".mp3");
        r.stage = stage;
        r.recordText = QStringLiteral("done");
        QFile file(ProgramDir() +
                   (stage == RecordingRecord::Stage::Captured ? r.wavName : r.mp3Name));
        if (file.open(QIODevice::WriteOnly))
            file.write(audio);
        file.close();
        records->put(r);
        history->begin(r.id, {QStringLiteral("20270110"), QStringLiteral("done"),
                              QStringLiteral("yet"), r.mp3Name});
        return r.id;
    }

    // Hands this run's capture over and lets the worker run, as the ticks
    // would, until `done` holds.
    bool runUntil(const std::function<bool()>& done, int ms = 20000) {
        return QTest::qWaitFor(
            [&] {
                pipeline->giveTheWorkerWork(host.state);
                return done();
            },
            ms);
    }

    int failureNotices() const {
        return int(std::count_if(told.begin(), told.end(),
                                 [](const Notice& n) { return n.kind == Notice::Kind::Failed; }));
    }
};

} // namespace

class TestRecordingPipeline : public QObject {
    Q_OBJECT

private slots:
    // This run's recording: converted, uploaded with its own programme's
    // account, and its feed published after it, each step on the state line.
    void convertUploadThenPublish_data() {
        QTest::addColumn<int>("programme");
        QTest::newRow("programme 1") << 1;
        // Once taken for programme 1: its upload went with the first's account.
        QTest::newRow("programme 3") << 3;
    }
    void convertUploadThenPublish() {
        QFETCH(int, programme);
        Bench b;
        b.account(1, QStringLiteral("One"));
        TFtpSession& mine = b.account(programme, QStringLiteral("Talk"));
        mine.WebAddress = QStringLiteral("https://example.org/talk/");
        const QString id = b.recording(programme, QStringLiteral("270110-0600-Talk"),
                                       RecordingRecord::Stage::Captured);
        b.pipeline->captured(id);
        QVERIFY(b.pipeline->takeTheNextCapture());
        QCOMPARE(b.host.state, RecordDone);
        QVERIFY(b.runUntil([&] { return b.host.state == Waiting; }));
        QCOMPARE(b.host.states, QList<TAppState>({RecordDone, Encoding, FTPConnecting, FTPChDir,
                                                  FTPPrepared, FTPDisconnecting, Waiting}));
        QVERIFY(b.host.playable);
        // The feed follows, in the background, once what it claims is on disk.
        QVERIFY(b.runUntil([&] { return b.server->files.contains(QStringLiteral("Talk.xml")); }));
        QVERIFY(b.runUntil([&] { return !b.pipeline->isBusy(); }));
        QCOMPARE(Verbs(b.server->log).join(u' '),
                 QStringLiteral("open cd put close open cd size put rename close"));
        QCOMPARE(b.server->log[0], QStringLiteral("open server-%1.example").arg(programme));
        QCOMPARE(b.server->log[2], QStringLiteral("put 270110-0600-Talk.mp3"));
        QCOMPARE(b.transportsFor, QList<int>({programme, programme}));
        QVERIFY(b.server->files[QStringLiteral("Talk.xml")].contains("270110-0600-Talk.mp3"));

        // The record says where the copy went; the report row says the same
        // word as the record.
        QTRY_VERIFY(RecordOnDisk(id) &&
                    RecordOnDisk(id)->stage == RecordingRecord::Stage::Uploaded);
        const RecordingRecord r = *RecordOnDisk(id);
        QCOMPARE(r.uploadText, QStringLiteral("done"));
        QCOMPARE(b.history->wordsOf(id)->upload, r.uploadText);
        QVERIFY(r.stored);
        QCOMPARE(r.stored->server, QStringLiteral("server-%1.example").arg(programme));
        QCOMPARE(r.stored->name, QStringLiteral("270110-0600-Talk.mp3"));
        QVERIFY(!QFile::exists(ProgramDir() + r.wavName)); // it went once the record was down
        QCOMPARE(b.failureNotices(), 0);
    }

    // A step that fails leaves the MP3 waiting with its failure said once,
    // the record and the report with one word, and the retry, when its time
    // comes, goes in the background and delivers it.
    void aFailedUploadWaitsAndIsTriedAgain_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("stageAtFailure");
        QTest::newRow("login") << "open" << int(FTPConnecting);
        QTest::newRow("directory") << "cd" << int(FTPChDir);
        QTest::newRow("store") << "put" << int(FTPPrepared);
    }
    void aFailedUploadWaitsAndIsTriedAgain() {
        QFETCH(QString, step);
        QFETCH(int, stageAtFailure);
        Bench b;
        b.account(1, QStringLiteral("Talk"));
        b.server->failNext[step] = QStringLiteral("The server said no");
        const QString id =
            b.recording(1, QStringLiteral("270110-0600-Talk"), RecordingRecord::Stage::Converted);
        b.pipeline->captured(id);
        QVERIFY(b.pipeline->takeTheNextCapture());
        QVERIFY(b.runUntil([&] { return b.host.state == Waiting; }));
        QCOMPARE(int(b.host.states.at(b.host.states.size() - 2)), stageAtFailure);
        QCOMPARE(b.failureNotices(), 1);
        QCOMPARE(b.boxes->errors.size(), 1); // this run's: in the error box
        QVERIFY2(b.boxes->errors[0].contains(u"The server said no"),
                 qPrintable(b.boxes->errors[0]));
        const RecordingRecord* waiting = b.queue->find(id);
        QCOMPARE(waiting->stage, RecordingRecord::Stage::Converted);
        QCOMPARE(waiting->failures, 1);
        QCOMPARE(waiting->uploadText, QStringLiteral("failed"));
        QCOMPARE(b.history->wordsOf(id)->upload, waiting->uploadText);
        QCOMPARE(waiting->nextTry, b.clock.now().addSecs(RetryDelaySeconds(1)));
        QVERIFY(!b.server->files.contains(QStringLiteral("270110-0600-Talk.mp3")));

        // Not before its time, and not near a recording.
        for (int i = 0; i < 5; ++i)
            b.pipeline->giveTheWorkerWork(Waiting);
        QVERIFY(!b.pipeline->isBusy());
        b.clock.set(waiting->nextTry.addSecs(1));
        b.host.near = true;
        b.pipeline->giveTheWorkerWork(Waiting);
        QVERIFY(!b.pipeline->isBusy());
        b.host.near = false;
        QVERIFY(b.runUntil(
            [&] { return b.queue->find(id)->stage == RecordingRecord::Stage::Uploaded; }));
        QVERIFY(b.server->files.contains(QStringLiteral("270110-0600-Talk.mp3")));
        QCOMPARE(b.queue->find(id)->uploadText, QStringLiteral("done"));
        QCOMPARE(b.history->wordsOf(id)->upload, QStringLiteral("done"));
        // The background retry is said on the status line only; no second box.
        QCOMPARE(b.boxes->errors.size(), 1);
        QCOMPARE(b.host.states.last(), Waiting);
    }

    // An empty MP3 keeps the bar still and empty: a range of 0..0 would show
    // Qt's moving "busy" bar instead.
    void anEmptyFileShowsAStillBar() {
        Bench b;
        b.account(1, QStringLiteral("Talk"));
        const QString id = b.recording(1, QStringLiteral("270110-0600-Talk"),
                                       RecordingRecord::Stage::Converted, QByteArray());
        QSignalSpy progress(b.pipeline.get(), &RecordingPipeline::progressChanged);
        b.pipeline->captured(id);
        QVERIFY(b.pipeline->takeTheNextCapture());
        QVERIFY(b.runUntil([&] { return b.host.state == Waiting; }));
        QVERIFY(!progress.isEmpty());
        for (const QList<QVariant>& shown : progress) {
            QVERIFY(shown.at(0).toInt() >= 1);
            QCOMPARE(shown.at(1).toInt(), 0);
        }
    }

    // One programme's uploads held (no password) keep its MP3; another's go.
    void heldUploadsWaitWhileOthersGo() {
        Bench b;
        b.account(1, QStringLiteral("One"));
        b.account(3, QStringLiteral("Three"));
        b.host.held[3] = QStringLiteral("no password");
        const QString three =
            b.recording(3, QStringLiteral("270110-0600-Three"), RecordingRecord::Stage::Converted);
        const QString one =
            b.recording(1, QStringLiteral("270110-0600-One"), RecordingRecord::Stage::Converted);
        // Work found at start-up: due at once, in the background.
        for (const QString& id : {three, one})
            b.records->update(id, [&](RecordingRecord& r) { r.nextTry = b.clock.now(); });
        QVERIFY(b.runUntil(
            [&] { return b.queue->find(one)->stage == RecordingRecord::Stage::Uploaded; }));
        for (int i = 0; i < 5; ++i)
            b.pipeline->giveTheWorkerWork(Waiting);
        QCOMPARE(b.queue->find(three)->stage, RecordingRecord::Stage::Converted);
        QCOMPARE(b.queue->find(three)->failures, 0);
        QCOMPARE(b.transportsFor, QList<int>({1}));
        b.host.held.remove(3);
        QVERIFY(b.runUntil(
            [&] { return b.queue->find(three)->stage == RecordingRecord::Stage::Uploaded; }));
        QCOMPARE(b.transportsFor, QList<int>({1, 3}));
    }
};

QTEST_GUILESS_MAIN(TestRecordingPipeline)
#include "tst_recordingpipeline.moc"
