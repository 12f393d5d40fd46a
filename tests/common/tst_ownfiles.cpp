// The program's own files are written in its folder only: a link in one's
// place is moved aside and reported, and what it points at stays as it was.
#include "OwnFiles.h"
#include "WholeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {
QByteArray Read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}
void Write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}
} // namespace

class TestOwnFiles : public QObject {
    Q_OBJECT
private slots:
    // A write cut off by the end of its process leaves "<name>.part-<pid>-<n>";
    // the next run removes it, and only it.
    void leftoverPartsOfEndedRunsGo() {
        QProcess gone; // a process that ran and ended, as a killed run has
        gone.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        QVERIFY(gone.waitForStarted(10000));
        const qint64 endedPid = gone.processId();
        gone.kill();
        QVERIFY(gone.waitForFinished(10000));
        QProcess alive; // a second run that is still writing
        alive.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
        QVERIFY(alive.waitForStarted(10000));

        QTemporaryDir dir;
        const auto part = [&](qint64 pid, int n) {
            return QStringLiteral("tavrel.ini.part-%1-%2").arg(pid).arg(n);
        };
        const QStringList names{part(endedPid, 1), part(QCoreApplication::applicationPid(), 2),
                                part(alive.processId(), 3), QStringLiteral("tavrel.ini"),
                                QStringLiteral("notes.part-x-1"), QStringLiteral("a.part-12")};
        for (const QString& name : names)
            Write(dir.filePath(name), "x");
        // A user's own file of the same form stays where only the settings'
        // parts are Tavrel's.
        const QString users = QStringLiteral("song.mp3.part-%1-1").arg(endedPid);
        Write(dir.filePath(users), "the user's");
        QCOMPARE(RemoveLeftoverParts(dir.path(), QStringLiteral("tavrel.ini")),
                 QStringList{part(endedPid, 1)});
        QVERIFY(QFile::exists(dir.filePath(users)));
        QFile::remove(dir.filePath(users));
        QStringList left = names.mid(1);
        left.sort();
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), left);
        alive.kill();
        alive.waitForFinished(10000);
    }

    void writesInTheFolderOnly_data() {
        QTest::addColumn<QString>("inPlace"); // what the own file's place holds
        QTest::addColumn<int>("flags");
        QTest::addColumn<QByteArray>("expected"); // the own file afterwards
        QTest::addColumn<QString>("aside");       // where a link went; empty: nowhere
        const int truncate = O_WRONLY | O_TRUNC;
        const int append = O_WRONLY | O_APPEND;
        QTest::newRow("nothing") << "nothing" << truncate << QByteArray("new") << "";
        QTest::newRow("a file of ours") << "file" << truncate << QByteArray("new") << "";
        QTest::newRow("a file of ours, appended")
            << "file" << append << QByteArray("oursnew") << "";
        QTest::newRow("a link to a file outside")
            << "link" << truncate << QByteArray("new") << "own.link";
        QTest::newRow("a link to a file outside, appended")
            << "link" << append << QByteArray("new") << "own.link";
        QTest::newRow("a dangling link")
            << "dangling" << truncate << QByteArray("new") << "own.link";
        QTest::newRow("a link, its aside name taken")
            << "link, aside taken" << truncate << QByteArray("new") << "own.link-2";
    }
    void writesInTheFolderOnly() {
        QFETCH(QString, inPlace);
        QFETCH(int, flags);
        QFETCH(QByteArray, expected);
        QFETCH(QString, aside);
        QTemporaryDir root;
        const QString folder = root.filePath("folder/"), outside = root.filePath("outside");
        QVERIFY(QDir().mkpath(folder));
        Write(outside, "the user's");
        const QString own = folder + "own";
        if (inPlace == "file")
            Write(own, "ours");
        if (inPlace.startsWith("link"))
            QVERIFY(QFile::link(outside, own));
        if (inPlace == "dangling")
            QVERIFY(QFile::link(root.filePath("nowhere"), own));
        if (inPlace == "link, aside taken")
            Write(folder + "own.link", "taken");
        QStringList reports;
        SetOwnFileLinkReporter([&](const QString& text) { reports << text; });

        const int fd = OpenOwnFile(own, flags);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "new", 3), 3);
        ::close(fd);
        SetOwnFileLinkReporter(nullptr);

        QCOMPARE(Read(own), expected);
        QVERIFY(!QFileInfo(own).isSymLink());
        QCOMPARE(Read(outside), QByteArray("the user's"));
        QVERIFY(!QFileInfo::exists(root.filePath("nowhere")));
        if (aside.isEmpty()) {
            QVERIFY(reports.isEmpty());
            QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System), QStringList{"own"});
            return;
        }
        QVERIFY(QFileInfo(folder + aside).isSymLink());
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].contains(own) && reports[0].contains(folder + aside),
                 qPrintable(reports[0]));
        if (inPlace == "link, aside taken")
            QCOMPARE(Read(folder + "own.link"), QByteArray("taken"));
    }

    // A folder of ours that is a link is moved aside as a whole.
    void aFolderThatIsALink() {
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("outside")));
        QVERIFY(QFile::link(root.filePath("outside"), root.filePath("_records")));
        QVERIFY(SetAsideOwnFileLink(root.filePath("_records")));
        QVERIFY(QFileInfo(root.filePath("_records.link")).isSymLink());
        QVERIFY(!QFileInfo::exists(root.filePath("_records")));
        QVERIFY(!SetAsideOwnFileLink(root.filePath("outside")));
        QVERIFY(QDir(root.filePath("outside")).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestOwnFiles)
#include "tst_ownfiles.moc"
