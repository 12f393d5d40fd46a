// The archive of finished recordings driven alone: finished.log with a line
// per record, finished.idx with each line's offset, finished.latest with the
// latest time any of them carries. Both files only grow; what a run that
// ended in the middle of an append, a full disk, a lost file or a link left
// is mended at the next open, and never shows a row twice.
#include "Failure.h"
#include "ReadOnlyFolder.h"
#include "RecordingArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/resource.h>

namespace {

// The n-th finished recording, one a day from 2007-01-01; its name is n.
RecordingRecord Finished(int n) {
    const QDate day = QDate(2007, 1, 1).addDays(n - 1);
    RecordingRecord r;
    r.id = day.toString(u"yyyyMMdd") + QStringLiteral("-092950-p1");
    r.name = QString::number(n);
    r.plannedStart = QDateTime(day, QTime(9, 29, 50));
    r.plannedEnd = QDateTime(day, QTime(9, 40, 10));
    r.startedAt = r.plannedStart.addMSecs(13);
    r.endedAt = r.plannedEnd.addMSecs(104);
    r.mp3Name = day.toString(u"yyMMdd") + QStringLiteral("-0930-KBS1.mp3");
    r.stage = RecordingRecord::Stage::Uploaded;
    r.recordText = r.uploadText = QStringLiteral("done");
    r.stored = ServerCopy{"ftp.example.org", "ann", "/radio", r.mp3Name};
    return r;
}

QList<RecordingRecord> FinishedFrom(int first, int last) {
    QList<RecordingRecord> records;
    for (int n = first; n <= last; ++n)
        records << Finished(n);
    return records;
}

// The line the archive writes for a record.
QByteArray Line(const RecordingRecord& r) {
    return QJsonDocument(r.toJson()).toJson(QJsonDocument::Compact) + '\n';
}

// The names of the rows, oldest first; "?" for a row that cannot be read.
QStringList Names(const RecordingArchive& archive) {
    QStringList names;
    for (qint64 i = 0; i < archive.size(); ++i) {
        const auto r = archive.at(i);
        names << (r ? r->name : QStringLiteral("?"));
    }
    return names;
}

QStringList Numbers(int first, int last) {
    QStringList numbers;
    for (int n = first; n <= last; ++n)
        numbers << QString::number(n);
    return numbers;
}

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool Append(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

bool WriteAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

// A disk that takes only so many bytes of any file: a file-size limit
// stands in for a full disk, as tst_memini has it.
class FullDisk {
public:
    explicit FullDisk(qint64 bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{rlim_t(bytes), before_.rlim_max};
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FullDisk() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, SIG_DFL);
    }
    bool ok() const { return ok_; }

private:
    rlimit before_{};
    bool ok_ = false;
};

} // namespace

class TestRecordingArchive : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir_;
    QString folder_;

    QString log() const { return folder_ + "finished.log"; }
    QString index() const { return folder_ + "finished.idx"; }
    QString latest() const { return folder_ + "finished.latest"; }

    // An archive of recordings 1 to `last`, as an earlier run left it.
    void archiveOf(int last) {
        RecordingArchive archive(folder_);
        archive.open();
        archive.append(FinishedFrom(1, last));
    }

private slots:
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        folder_ = dir_->filePath("_recordings/");
        QVERIFY(QDir().mkpath(folder_));
    }
    void cleanup() { dir_.reset(); }

    void appendsAndReadsBack_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("batch"); // records a call
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("one by one") << 20 << 1;
        QTest::newRow("years of them, in batches") << 1500 << 100;
    }
    void appendsAndReadsBack() {
        QFETCH(int, total);
        QFETCH(int, batch);
        RecordingArchive archive(folder_);
        archive.open();
        QCOMPARE(archive.size(), 0);
        QVERIFY(!archive.at(0));
        for (int first = 1; first <= total; first += batch)
            archive.append(FinishedFrom(first, std::min(first + batch - 1, total)));
        const QStringList all = Numbers(1, total);
        QCOMPARE(archive.size(), total);
        QCOMPARE(Names(archive), all);
        QVERIFY(!archive.at(-1));
        QVERIFY(!archive.at(total));
        QCOMPARE(QFileInfo(index()).size(), 8 * total);
        const QString newest = RecordingArchive::StampOf(Finished(total));
        QCOMPARE(archive.latestStamp(), newest);

        // The next run reads the same, every field as written.
        RecordingArchive next(folder_);
        next.open();
        QCOMPARE(Names(next), all);
        QCOMPARE(next.at(total - 1)->toJson(), Finished(total).toJson());
        QCOMPARE(next.latestStamp(), newest);
        QStringList visited;
        next.visitNewestFirst([&](const RecordingRecord& r) {
            visited << r.name;
            return visited.size() < 3;
        });
        QStringList newestThree = all.mid(std::max(total - 3, 0));
        std::reverse(newestThree.begin(), newestThree.end());
        QCOMPARE(visited, newestThree);
    }

    // What a run that ended in the middle of an append (killed, a power cut,
    // a full disk) or a hand left of the files, mended at the next open;
    // recording 5 is then appended, and a third run reads the same again.
    void aDamagedArchiveIsMended_data() {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QStringList>("opened");   // the rows after the open, oldest first
        QTest::addColumn<QStringList>("appended"); // and once 5 is appended
        const QStringList kept{"1", "2", "3"};
        QTest::newRow("a line the index lacks") << "line" << Numbers(1, 4) << Numbers(1, 5);
        QTest::newRow("a line cut short") << "cut line" << kept << QStringList{"1", "2", "3", "5"};
        QTest::newRow("part of an offset")
            << "cut offset" << kept << QStringList{"1", "2", "3", "5"};
        QTest::newRow("a line and part of its offset")
            << "line, cut offset" << Numbers(1, 4) << Numbers(1, 5);
        QTest::newRow("the index lost") << "no index" << kept << QStringList{"1", "2", "3", "5"};
        QTest::newRow("the index emptied")
            << "empty index" << kept << QStringList{"1", "2", "3", "5"};
        QTest::newRow("a line cut short, the index lost")
            << "cut line, no index" << kept << QStringList{"1", "2", "3", "5"};
        QTest::newRow("lines that are no record, the index lacking them")
            << "no records" << Numbers(1, 4) << Numbers(1, 5);
        QTest::newRow("an indexed line that is no record")
            << "indexed garbage" << QStringList{"1", "?", "3"} << QStringList{"1", "?", "3", "5"};
        QTest::newRow("the log cut back to its first line")
            << "short log" << QStringList{"1"} << QStringList{"1", "5"};
        QTest::newRow("the log lost, the index left")
            << "no log" << QStringList{} << QStringList{"5"};
    }
    void aDamagedArchiveIsMended() {
        QFETCH(QString, damage);
        QFETCH(QStringList, opened);
        QFETCH(QStringList, appended);
        archiveOf(3);
        const QByteArray line4 = Line(Finished(4));
        const QByteArray lines = ReadAll(log());
        const qsizetype firstLine = lines.indexOf('\n') + 1;
        if (damage.contains(u"line") && !damage.contains(u"cut line"))
            QVERIFY(Append(log(), line4));
        if (damage.contains(u"cut line"))
            QVERIFY(Append(log(), line4.first(line4.size() / 2)));
        if (damage.contains(u"cut offset"))
            QVERIFY(Append(index(), "\1\2\3"));
        if (damage.contains(u"no index"))
            QVERIFY(QFile::remove(index()));
        if (damage == u"empty index")
            QVERIFY(WriteAll(index(), {}));
        if (damage == u"no records")
            QVERIFY(Append(log(), "not a record\n{\"id\":\"x\"}\n[1,2]\n" + line4));
        if (damage == u"indexed garbage") {
            const qsizetype second = lines.indexOf('\n', firstLine) + 1;
            QByteArray garbled = lines;
            garbled.replace(firstLine, second - firstLine - 1,
                            QByteArray(second - firstLine - 1, 'x'));
            QVERIFY(WriteAll(log(), garbled));
        }
        if (damage == u"short log")
            QVERIFY(WriteAll(log(), lines.first(firstLine)));
        if (damage == u"no log")
            QVERIFY(QFile::remove(log()));

        RecordingArchive archive(folder_);
        archive.open();
        QCOMPARE(Names(archive), opened);
        QCOMPARE(QFileInfo(index()).size(), 8 * archive.size()); // whole offsets, each a row's
        archive.append({Finished(5)});
        QCOMPARE(Names(archive), appended);
        RecordingArchive next(folder_);
        next.open();
        QCOMPARE(Names(next), appended);
    }

    // A full disk cuts the lines' append short, anywhere; the writer tries
    // again with what the failed try left (its state), once the disk takes
    // the rest: every record shows once, also to a run that indexes the log
    // afresh.
    void aFullDiskCutsAnAppendShort_data() {
        QTest::addColumn<int>("room"); // the bytes the disk takes after the log's end
        const int line = int(Line(Finished(4)).size());
        QTest::newRow("before its first byte") << 0;
        QTest::newRow("in the middle of the first line") << 40;
        QTest::newRow("after the first line") << line;
        QTest::newRow("in the middle of the second line") << line + 40;
    }
    void aFullDiskCutsAnAppendShort() {
        QFETCH(int, room);
        archiveOf(3);
        RecordingArchive archive(folder_);
        archive.open();
        const QList<RecordingRecord> more = FinishedFrom(4, 5);
        RecordingArchive::Appending state;
        {
            const FullDisk full(QFileInfo(log()).size() + room);
            QVERIFY(full.ok());
            try {
                archive.writeToFiles(more, state);
                QFAIL("the full disk took the lines");
            } catch (const Failure& failure) {
                QVERIFY2(failure.text().contains(QDir::toNativeSeparators(log())),
                         qPrintable(failure.text()));
            }
        }
        QCOMPARE(Names(archive), Numbers(1, 3)); // nothing half-written shows
        archive.writeToFiles(more, state);
        archive.grew(more.size(), RecordingArchive::LatestStamp(more));
        QCOMPARE(Names(archive), Numbers(1, 5));
        QCOMPARE(archive.latestStamp(), RecordingArchive::StampOf(Finished(5)));
        RecordingArchive next(folder_);
        next.open();
        QCOMPARE(Names(next), Numbers(1, 5));
        QVERIFY(QFile::remove(index()));
        RecordingArchive afresh(folder_);
        afresh.open();
        QCOMPARE(Names(afresh), Numbers(1, 5));
    }

    // A link in the place of one of the archive's files (a synced folder, a
    // careless script) is moved aside and never read or written through:
    // what it points at stays as it was.
    void aLinkInItsPlace_data() {
        QTest::addColumn<QStringList>("links"); // the files that are links
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<QStringList>("appended");
        QTest::newRow("the log") << QStringList{"finished.log"} << QStringList{}
                                 << QStringList{"5"};
        QTest::newRow("the index")
            << QStringList{"finished.idx"} << Numbers(1, 3) << QStringList{"1", "2", "3", "5"};
        QTest::newRow("the latest time")
            << QStringList{"finished.latest"} << Numbers(1, 3) << QStringList{"1", "2", "3", "5"};
        QTest::newRow("all three") << QStringList{"finished.log", "finished.idx", "finished.latest"}
                                   << QStringList{} << QStringList{"5"};
    }
    void aLinkInItsPlace() {
        QFETCH(QStringList, links);
        QFETCH(QStringList, opened);
        QFETCH(QStringList, appended);
        archiveOf(3);
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath("notes.txt");
        const QByteArray words("the user's own words, 20991231235959\n");
        QVERIFY(WriteAll(target, words));
        for (const QString& name : links) {
            QVERIFY(QFile::remove(folder_ + name));
            QVERIFY(QFile::link(target, folder_ + name));
        }
        RecordingArchive archive(folder_);
        archive.open();
        QCOMPARE(Names(archive), opened);
        archive.append({Finished(5)});
        QCOMPARE(Names(archive), appended);
        QCOMPARE(ReadAll(target), words);
        for (const QString& name : links)
            QVERIFY2(!QFileInfo(folder_ + name).isSymLink(), qPrintable(name));
        QCOMPARE(archive.latestStamp(), RecordingArchive::StampOf(Finished(5)));
        RecordingArchive next(folder_);
        next.open();
        QCOMPARE(Names(next), appended);
    }

    // A run that ended after the lines of an append and before their offsets
    // (killed, a power cut; here an index that refuses the append): the next
    // open indexes the lines, and the latest time covers them, so that a
    // clock that comes round to their minute gives no recording their id.
    void aRunThatEndedBeforeTheIndex() {
        archiveOf(3);
        QVERIFY(QFile::rename(index(), index() + ".kept"));
        QVERIFY(QDir().mkdir(index()));
        {
            RecordingArchive archive(folder_);
            archive.open();
            RecordingArchive::Appending state;
            QVERIFY_THROWS_EXCEPTION(Failure, archive.writeToFiles(FinishedFrom(4, 5), state));
        }
        QVERIFY(QDir().rmdir(index()));
        QVERIFY(QFile::rename(index() + ".kept", index()));
        RecordingArchive next(folder_);
        next.open();
        QCOMPARE(Names(next), Numbers(1, 5));
        QCOMPARE(next.latestStamp(), RecordingArchive::StampOf(Finished(5)));
    }

    // The time a record's id or file name carries, as the archive keeps the
    // latest of them: a new recording's id or name can meet an archived
    // one's only at or before it.
    void stamps_data() {
        QTest::addColumn<QString>("idOrName");
        QTest::addColumn<QString>("stamp");
        QTest::newRow("an id") << "20071223-093000-p1" << QString("20071223093000");
        QTest::newRow("an id, the second in its minute")
            << "20071223-093000-p2-2" << QString("20071223093000");
        QTest::newRow("an MP3's name") << "071223-0930-KBS1.mp3" << QString("20071223093000");
        QTest::newRow("a WAV's name, the second")
            << "071223-0930-KBS1-2.wav" << QString("20071223093000");
        QTest::newRow("the user's own file") << "jingle.wav" << QString();
        QTest::newRow("a name that looks like one") << "0712x3-0930-KBS1.mp3" << QString();
        QTest::newRow("an id cut short") << "20071223-0930" << QString();
        QTest::newRow("an id with a letter") << "2007122a-093000-p1" << QString();
        QTest::newRow("nothing") << "" << QString();
    }
    void stamps() {
        QFETCH(QString, idOrName);
        QFETCH(QString, stamp);
        QCOMPARE(RecordingArchive::StampOfIdOrName(idOrName), stamp);
    }

    // A record's stamp is the latest of its times and names: a recording
    // that began late, or ran past midnight, is met by the end it reached.
    void aRecordsStampIsItsLatest() {
        RecordingRecord r = Finished(1);
        QCOMPARE(RecordingArchive::StampOf(r), QStringLiteral("20070101094010"));
        r.plannedEnd = QDateTime(QDate(2007, 1, 2), QTime(0, 30));
        QCOMPARE(RecordingArchive::StampOf(r), QStringLiteral("20070102003000"));
        r.mp3Name = QStringLiteral("070105-0930-KBS1.mp3"); // renamed by hand
        QCOMPARE(RecordingArchive::StampOf(r), QStringLiteral("20070105093000"));
        QCOMPARE(RecordingArchive::LatestStamp({Finished(3), r, Finished(2)}),
                 QStringLiteral("20070105093000"));
        QCOMPARE(RecordingArchive::LatestStamp({}), QString());
    }

    // An archive written before finished.latest was kept, or one whose file
    // says no time, is read through once at the open and the file written;
    // a time later than any row (the clock set back since) stays as it is.
    void theLatestTimeOfAnOlderArchive_data() {
        QTest::addColumn<QByteArray>("file"); // empty: no file
        QTest::addColumn<QString>("latest");
        const QString newest = RecordingArchive::StampOf(Finished(3));
        QTest::newRow("no file") << QByteArray() << newest;
        QTest::newRow("no time in it") << QByteArray("soon\n") << newest;
        QTest::newRow("too many digits") << QByteArray("200701030940100") << newest;
        QTest::newRow("a later time") << QByteArray("20991231235959") << "20991231235959";
    }
    void theLatestTimeOfAnOlderArchive() {
        QFETCH(QByteArray, file);
        QFETCH(QString, latest);
        archiveOf(3);
        QVERIFY(file.isEmpty() ? QFile::remove(this->latest()) : WriteAll(this->latest(), file));
        RecordingArchive archive(folder_);
        archive.open();
        QCOMPARE(archive.latestStamp(), latest);
        QCOMPARE(ReadAll(this->latest()).trimmed(), latest.toLatin1());
    }

    // On a disk that turned read-only the archive shows what its index
    // holds, mends nothing, and an append says why it failed; once the disk
    // takes files again, the next open mends what is left.
    void aReadOnlyFolder() {
        archiveOf(3);
        QVERIFY(Append(log(), Line(Finished(4))));
        QVERIFY(Append(index(), "\1\2"));
        {
            const ReadOnlyFolder locked(folder_);
            if (!locked.ok())
                QSKIP("this system allows no read-only folder here");
            RecordingArchive archive(folder_);
            archive.open();
            QCOMPARE(Names(archive), Numbers(1, 3));
            try {
                archive.append({Finished(5)});
                QFAIL("a read-only folder took the append");
            } catch (const Failure& failure) {
                QVERIFY2(failure.text().contains(QDir::toNativeSeparators(folder_)) &&
                             failure.text().contains(u"Read-only file system"),
                         qPrintable(failure.text()));
            }
            QCOMPARE(Names(archive), Numbers(1, 3));
        }
        RecordingArchive archive(folder_);
        archive.open();
        QCOMPARE(Names(archive), Numbers(1, 4));
        QCOMPARE(QFileInfo(index()).size(), 4 * 8);
    }
};

QTEST_GUILESS_MAIN(TestRecordingArchive)
#include "tst_recordingarchive.moc"
