// "Test input": the chosen input's level for ten seconds of audio, and what
// it means (live or silent); an input that cannot be opened is said. The
// test backend makes exactly the audio it is fed, so no wall clock runs.
#include "InputTest.h"
#include "TestSoundBackend.h"

#include <QSignalSpy>
#include <QTest>

class TestInputTest : public QObject {
    Q_OBJECT

private slots:
    void verdict_data() {
        QTest::addColumn<int>("amplitude");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("said"); // a part of the verdict, or of the failure
        QTest::newRow("live") << 8000 << true << "The input is live";
        QTest::newRow("silent") << 0 << true << "The input is silent";
        QTest::newRow("hiss below the threshold") << 50 << true << "The input is silent";
        QTest::newRow("not there") << 8000 << false << "";
    }
    void verdict() {
        QFETCH(int, amplitude);
        QFETCH(bool, available);
        QFETCH(QString, said);
        auto backend = std::make_shared<TestSoundBackend>();
        backend->setToneAmplitude(amplitude, QStringLiteral("tuner"));
        backend->setInputAvailable(available);
        InputTest test(backend, QStringLiteral("tuner"));
        QSignalSpy levels(&test, &InputTest::level);
        QSignalSpy finished(&test, &InputTest::finished);
        QSignalSpy failed(&test, &InputTest::failed);
        test.start();
        backend->feedMs(InputTest::kSeconds * 1000);
        QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, 10000));
        QCOMPARE(backend->sourcesAskedFor(), QStringList{"tuner"});
        if (!available) {
            QCOMPARE(finished.size(), 0);
            QVERIFY(!failed.first().first().toString().isEmpty());
            return;
        }
        QVERIFY2(finished.first().at(1).toString().contains(said),
                 qPrintable(finished.first().at(1).toString()));
        QVERIFY(levels.size() >= InputTest::kSeconds); // a meter that moves
    }

    // The window closes before the audio is there: nothing is said after.
    void endedEarly() {
        auto backend = std::make_shared<TestSoundBackend>();
        auto test = std::make_unique<InputTest>(backend, QString());
        QSignalSpy finished(test.get(), &InputTest::finished);
        test->start();
        backend->feedMs(1000);
        test.reset();
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestInputTest)
#include "tst_inputtest.moc"
