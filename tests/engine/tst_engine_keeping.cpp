// Nothing the user recorded is lost at the cycle's edges: a conversion that
// fails (whether or not monitoring was stopped meanwhile), a name too long
// for the file system, a stop at an unlucky instant, a hand-edited pending
// list.
#include "ChangeAccount.h"
#include "EngineFixture.h"
#include "EventLog.h"
#include "RecordsOnDisk.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The converter's stand-in: a shell script at the converter's place.
void InstallConverter(const EngineFixture& f, const QByteArray& body) {
    const QString path = f.dir.filePath("ffmpeg.exe");
    WriteFile(path, "#!/bin/sh\n" + body + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class TestEngineKeeping : public QObject {
    Q_OBJECT

private slots:
    // The recording is kept beside the MP3 it was meant to become, and the
    // user hears where, whether the cycle ran on or was stopped meanwhile.
    void failedConversionKeepsTheWav_data() {
        QTest::addColumn<QByteArray>("converter");
        QTest::addColumn<bool>("stopMeanwhile");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("why");
        // What the converter said, for the record and the log; empty: nothing.
        QTest::addColumn<QString>("said");
        QTest::newRow("exit code 1") << QByteArray("exit 1") << false << "KBS1"
                                     << "exit code 1" << QString();
        QTest::newRow("exit code 1, stopped meanwhile")
            << QByteArray("sleep 1; exit 1") << true << "KBS1"
            << "exit code 1" << QString();
        QTest::newRow("exit code 0, no MP3") << QByteArray("exit 0") << false << "KBS1"
                                             << "without writing the MP3 file" << QString();
        QTest::newRow("exit code 0, no MP3, stopped meanwhile")
            << QByteArray("sleep 1; exit 0") << true << "KBS1"
            << "without writing the MP3 file" << QString();
        QTest::newRow("a name of 240 bytes")
            << QByteArray("exit 1") << false << QString(80, QChar(0x65E5)) << "exit code 1"
            << QString();
        QTest::newRow("the converter says why")
            << QByteArray("echo \"$2: Invalid data found when processing input\" >&2; exit 1")
            << false << "KBS1"
            << "exit code 1"
            << "Invalid data found when processing input";
    }
    void failedConversionKeepsTheWav() {
        QFETCH(QByteArray, converter);
        QFETCH(bool, stopMeanwhile);
        QFETCH(QString, name);
        QFETCH(QString, why);
        QFETCH(QString, said);
        EngineFixture f("2007-12-23 09:00:00.000");
        CycleEngine& w = *f.engine;
        InstallConverter(f, converter);
        ChangeAccount(w, 1, [&](TFtpSession& a) { a.Name = name; });
        f.setPost("20070101", "0930", "0", "00");
        w.StartMonitoring();
        f.tickAt("2007-12-23 09:29:50.001");
        f.tickAt("2007-12-23 09:30:10.001");
        QCOMPARE(w.state(), RecordDone);
        if (stopMeanwhile)
            QTimer::singleShot(300, &w, [&] { w.StopMonitoring(); });
        f.tick(); // starts the converter
        QTRY_COMPARE(f.boxes->errors.size(), 1);
        QCOMPARE(w.state(), stopMeanwhile ? Idle : Waiting);
        QVERIFY2(f.boxes->errors[0].contains(why), qPrintable(f.boxes->errors[0]));
        QCOMPARE(w.report().upload, stopMeanwhile ? QStringLiteral("stopped") : QStringLiteral("failed"));
        // It waits to be converted again, later.
        QTRY_COMPARE(PendingOnDisk().size(), 1);
        QTRY_COMPARE(PendingOnDisk().value(0).failures, 1);
        if (!said.isEmpty()) {
            // The record keeps the converter's words, and the log has them.
            const QString lastError = PendingOnDisk().value(0).lastError;
            QVERIFY2(lastError.contains(u"the converter said: \"") && lastError.contains(said),
                     qPrintable(lastError));
            const QList<LogLine> log = w.eventLog().read();
            QVERIFY(std::any_of(log.begin(), log.end(), [&](const LogLine& line) {
                return line.kind == QStringLiteral("failed") && line.message.contains(said);
            }));
        }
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
        QCOMPARE(w.state(), RecordDone);
        QCOMPARE(ConverterFileBytes(f.dir.filePath(kept[0])), audio);
    }

    // A hand-edited list may name any path; only plain names of the program
    // directory are ever uploaded.
    void pendingNamesOutsideTheFolderAreDropped() {
        EngineFixture f;
        WriteFile(f.dir.filePath("071223-0600-KBS1.mp3"), "ID3");
        WriteFile(f.dir.filePath("_pending_uploads.json"), R"([
            {"mp3": "../outside.mp3", "failures": 1, "nextTry": "2007-12-23T08:00:00"},
            {"mp3": "/etc/passwd", "failures": 1, "nextTry": "2007-12-23T08:00:00"},
            {"mp3": "..", "failures": 1, "nextTry": "2007-12-23T08:00:00"},
            {"mp3": "071223-0600-KBS1.mp3", "failures": 1, "nextTry": "2007-12-23T08:05:00"}
        ])");
        f.restart();
        QTRY_COMPARE(PendingOnDisk().size(), 1);
        QCOMPARE(PendingOnDisk()[0].mp3Name, QStringLiteral("071223-0600-KBS1.mp3"));
        QCOMPARE(f.boxes->errors.size(), 1);
        QVERIFY2(f.boxes->errors[0].contains(u"outside the program directory"),
                 qPrintable(f.boxes->errors[0]));
    }

private:
    static QByteArray ConverterFileBytes(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

QTEST_MAIN(TestEngineKeeping)
#include "tst_engine_keeping.moc"
