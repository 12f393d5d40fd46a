// Tags written into real MP3 files made by FFmpeg, read back by FFmpeg's own
// prober and by TagLib; and the texts of the failures.
#include "Mp3Tags.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <id3v2header.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A tool's standard output; nothing when it fails.
std::optional<QByteArray> Run(const QString& program, const QStringList& args) {
    QProcess p;
    // A tool that cannot be started also ends up here, as waitForFinished() then returns false,
    // and so does one still running after 30 seconds. The exit status is asked before the exit
    // code, because the code means nothing after a crash.
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("%s: %s", qPrintable(program), p.readAllStandardError().constData());
        return std::nullopt;
    }
    return p.readAllStandardOutput();
}

// An MP3 as the cycle makes it (Low: 11 kHz mono), with what FFmpeg writes
// into it by itself, and an ID3v1 tag besides.
bool MakeMp3(const QString& path) {
    // The path comes last, as FFmpeg's output argument. There is no -y, so FFmpeg would not simply
    // overwrite a file already at that path: each caller needs a name not yet used in the folder.
    return Run(QStringLiteral(TAVREL_FFMPEG),
               {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-ac", "1",
                "-ar", "11025", "-metadata", "title=made by the converter", "-write_id3v1", "1",
                path})
        .has_value();
}

// The tags as FFmpeg's prober reads them: "title" -> text.
QMap<QString, QString> ProbedTags(const QString& path) {
    QMap<QString, QString> tags;
    // With the wrappers off, the prober prints a line for each tag, such as
    // "TAG:date=2007-12-23T06:00:00". If it fails, the map stays empty and a lookup gives an empty
    // text.
    const std::optional<QByteArray> out =
        Run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries", "format_tags", "-of",
                                        "default=noprint_wrappers=1", path});
    for (const QString& line :
         QString::fromUtf8(out.value_or("")).split(u'\n', Qt::SkipEmptyParts)) {
        // Only the first colon and then the first equals sign split the line. The example gives
        // "date" -> "2007-12-23T06:00:00", with the colons of the time kept.
        const QString entry = line.section(u':', 1); // after "TAG:"
        tags[entry.section(u'=', 0, 0).toLower()] = entry.section(u'=', 1);
    }
    return tags;
}

// The decoded audio, which tagging must leave as it was.
QByteArray DecodedAudio(const QString& path) {
    // Raw samples without a header, so two results can be compared byte by byte. A failed decoding
    // gives an empty array, which a caller must rule out first: two failures would compare as
    // equal.
    return Run(QStringLiteral(TAVREL_FFMPEG),
               {"-v", "error", "-i", path, "-f", "s16le", "-ac", "1", "-"})
        .value_or(QByteArray());
}

// What this process has written so far, in bytes (the kernel's count).
qint64 BytesWritten() {
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}

// Whether the file system of `folder` inserts blocks at a file's head.
bool InsertsRanges(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/probe"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    struct stat st {};
    const bool inserts = fd >= 0 && ::fstat(fd, &st) == 0 &&
                         ::ftruncate(fd, 2 * st.st_blksize) == 0 &&
                         ::fallocate(fd, FALLOC_FL_INSERT_RANGE, 0, st.st_blksize) == 0;
    if (fd >= 0)
        ::close(fd);
    ::unlink(path.constData());
    return inserts;
}

} // namespace

class TestMp3Tags : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void writesTheTags_data() {
        QTest::addColumn<QString>("programme");
        QTest::addColumn<QDateTime>("recordedAt");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("plain") << "News" << QDateTime(QDate(2007, 12, 23), QTime(6, 0))
                               << "071223-0600-News.mp3";
        // The title is longer than the 30 bytes of an ID3v1 text, so a cut one would show. The
        // five seconds in the time check that the date tag keeps seconds: 2026-12-16T21:30:05.
        QTest::newRow("beyond Latin-1, long")
            << QString::fromUtf8(
                   "H\xc3\xb6rspiel \xe2\x80\x93 \xeb\x9d\xbc\xeb\x94\x94\xec\x98\xa4 "
                   "am Sonntagabend mit Gesang und Musik")
            << QDateTime(QDate(2026, 12, 16), QTime(21, 30, 5)) << "261216-2130-radio.mp3";
        QTest::newRow("blanks and quotes in the path")
            << "Rock & Roll \"100%\"" << QDateTime(QDate(2008, 1, 1), QTime(0, 0))
            << "080101-0000-Rock & Roll '100%'.mp3";
    }
    void writesTheTags() {
        QFETCH(QString, programme);
        QFETCH(QDateTime, recordedAt);
        QFETCH(QString, fileName);
        const QString mp3 = dir.filePath(fileName);
        QVERIFY(MakeMp3(mp3));
        const QByteArray audio = DecodedAudio(mp3);
        // Without this, the comparison after tagging would pass if both decodings failed.
        QVERIFY(!audio.isEmpty());

        // An empty text means success; otherwise it says what went wrong.
        QCOMPARE(WriteMp3Tags(mp3, {programme, recordedAt}), QString());

        const QString day = recordedAt.toString("yyyy-MM-dd");
        const QMap<QString, QString> probed = ProbedTags(mp3);
        QCOMPARE(probed.value("title"), programme + u' ' + day);
        QCOMPARE(probed.value("album"), programme);
        QCOMPARE(probed.value("artist"), programme);
        QCOMPARE(probed.value("genre"), QStringLiteral("Radio"));
        QCOMPARE(probed.value("date"), recordedAt.toString("yyyy-MM-ddTHH:mm:ss"));

        // ID3v2.4 only: the converter's ID3v1 tag (30-byte texts) is gone.
        TagLib::MPEG::File file(QFile::encodeName(mp3).constData(), false);
        QVERIFY(file.isValid());
        QVERIFY(file.hasID3v2Tag());
        QVERIFY(!file.hasID3v1Tag());
        QCOMPARE(int(file.ID3v2Tag()->header()->majorVersion()), 4);
        QCOMPARE(file.ID3v2Tag()->frameListMap()["TDRC"].size(), 1u);
        QCOMPARE(DecodedAudio(mp3), audio);

        // Tagged twice (a conversion made again): still one of each.
        QCOMPARE(WriteMp3Tags(mp3, {programme, recordedAt.addDays(1)}), QString());
        // The second call used the next day, so a title with that day shows that the old tag was
        // replaced and not merely kept: for the first row 2007-12-24 after 2007-12-23.
        QCOMPARE(ProbedTags(mp3).value("title"),
                 programme + u' ' + recordedAt.addDays(1).toString("yyyy-MM-dd"));
        // A new object is needed, since the first one parsed the file before it was tagged again.
        // The false skips reading the audio properties.
        TagLib::MPEG::File again(QFile::encodeName(mp3).constData(), false);
        QCOMPARE(again.ID3v2Tag()->frameListMap()["TDRC"].size(), 1u);
        QCOMPARE(again.ID3v2Tag()->frameListMap()["TIT2"].size(), 1u);
    }

    // An hour's recording is tens of megabytes. Where the file system can
    // make room at the head of a file, the tag takes the converter's place
    // there and the audio is not written again; elsewhere the file is written
    // anew the first time. The next time the room is there either way. One
    // tag heads the audio.
    void theAudioIsWrittenAgainOnlyWhereItMust_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("inPlace");
        QTest::newRow("on the disk") << QDir::tempPath() << true;
        QTest::newRow("in memory (tmpfs)") << "/dev/shm" << false;
    }
    void theAudioIsWrittenAgainOnlyWhereItMust() {
        QFETCH(QString, folder);
        QFETCH(bool, inPlace);
        QTemporaryDir here(folder + QStringLiteral("/tst_mp3tags-XXXXXX"));
        QVERIFY(here.isValid());
        if (InsertsRanges(here.path()) != inPlace)
            QSKIP("this folder's file system is not of the kind this row is about");
        const QString mp3 = here.filePath(QStringLiteral("071223-0600-News.mp3"));
        QVERIFY(Run(QStringLiteral(TAVREL_FFMPEG),
                    {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-ac",
                     "2", "-ar", "44100", mp3}));
        const QByteArray audio = DecodedAudio(mp3);
        const qint64 size = QFileInfo(mp3).size();
        QVERIFY(size > 400 * 1024);

        for (const QString& programme : {QStringLiteral("News"), QStringLiteral("News at Noon")}) {
            const bool first = programme == QStringLiteral("News");
            const qint64 written = BytesWritten();
            QCOMPARE(WriteMp3Tags(mp3, {programme, QDateTime(QDate(2007, 12, 23), QTime(6, 0))}),
                     QString());
            const qint64 bytes = BytesWritten() - written;
            if (inPlace || !first)
                QVERIFY2(bytes < 16 * 1024, qPrintable(QString::number(bytes)));
            else
                QVERIFY2(bytes >= size, qPrintable(QString::number(bytes)));
            QCOMPARE(ProbedTags(mp3).value("title"), programme + QStringLiteral(" 2007-12-23"));
            QCOMPARE(DecodedAudio(mp3), audio);
            TagLib::MPEG::File file(QFile::encodeName(mp3).constData(), false);
            QVERIFY(file.hasID3v2Tag());
            QCOMPARE(file.ID3v2Tag()->frameListMap()["TIT2"].size(), 1u);
            // The converter's tag is gone, not left behind the new one.
            QFile bytesOf(mp3);
            QVERIFY(bytesOf.open(QIODevice::ReadOnly));
            QVERIFY(bytesOf.seek(file.ID3v2Tag()->header()->completeTagSize()));
            QVERIFY(bytesOf.read(3) != "ID3");
        }
        QVERIFY(QFileInfo(mp3).size() - size <= 64 * 1024);
    }

    // A disk that fills while the tag is written: where the file system
    // cannot make room at a file's head (tmpfs here), and where it can but
    // has no block left (ext4), the MP3 is either tagged whole or left byte
    // for byte as it was, never cut short behind a tag.
    void aFullDiskLeavesTheAudioWhole_data() {
        QTest::addColumn<QString>("fileSystem");
        QTest::newRow("tmpfs") << "tmpfs";
        QTest::newRow("ext4") << "ext4";
    }
    void aFullDiskLeavesTheAudioWhole() {
        QFETCH(QString, fileSystem);
        if (qEnvironmentVariable("TAVREL_IN_NETNS") != QStringLiteral("1"))
            QSKIP("needs the private mount namespace of tests/helpers/with-netns");
        QTemporaryDir disk;
        QVERIFY(disk.isValid());
        const QString image = dir.filePath(fileSystem + QStringLiteral(".img"));
        if (fileSystem == QStringLiteral("tmpfs")) {
            QVERIFY(Run("mount", {"-t", "tmpfs", "-o", "size=2m", "tavrel-tags", disk.path()}));
        } else {
            QVERIFY(Run("truncate", {"-s", "4m", image}));
            QVERIFY(Run("mkfs.ext4", {"-q", "-F", "-b", "4096", "-O", "^has_journal", image}));
            if (!Run("mount", {"-o", "loop", image, disk.path()}))
                QSKIP("no loop device to mount an ext4 image on");
        }
        const auto unmount = qScopeGuard([&] { Run("umount", {disk.path()}); });
        QCOMPARE(InsertsRanges(disk.path()), fileSystem == QStringLiteral("ext4"));

        // A file that ends near the end of its last block, so that the
        // larger tag needs a block the disk no longer has.
        const QString made = dir.filePath(QStringLiteral("full-") + fileSystem + ".mp3");
        for (int frames = 1150;; ++frames) {
            QVERIFY(frames < 1170);
            QVERIFY(Run(QStringLiteral(TAVREL_FFMPEG),
                        {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=40",
                         "-ac", "2", "-ar", "44100", "-frames:a", QString::number(frames), made}));
            if (QFileInfo(made).size() % 4096 > 4096 - 400)
                break;
        }
        const QString mp3 = disk.filePath(QStringLiteral("071223-0600-News.mp3"));
        QVERIFY(QFile::copy(made, mp3));
        QFile original(mp3);
        QVERIFY(original.open(QIODevice::ReadOnly));
        const QByteArray before = original.readAll();
        original.close();
        const QByteArray audio = DecodedAudio(mp3);
        QVERIFY(!audio.isEmpty());
        // The rest of the disk taken, to the last byte.
        QFile filler(disk.filePath(QStringLiteral("filler")));
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size()) {
        }
        while (filler.write(block.constData(), 1) == 1) {
        }
        filler.close();

        const QString text =
            WriteMp3Tags(mp3, {"News", QDateTime(QDate(2007, 12, 23), QTime(6, 0))});
        QFile after(mp3);
        QVERIFY(after.open(QIODevice::ReadOnly));
        if (text.isEmpty()) {
            QCOMPARE(ProbedTags(mp3).value("title"), QStringLiteral("News 2007-12-23"));
            const QByteArray decoded = DecodedAudio(mp3);
            QCOMPARE(decoded.size(), audio.size());
            QVERIFY(decoded == audio);
        } else {
            QVERIFY2(text.endsWith(QStringLiteral("writing it failed")), qPrintable(text));
            QCOMPARE(after.readAll(), before);
        }
        QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{QStringLiteral("071223-0600-News.mp3"), QStringLiteral("filler")}));
    }

    void saysWhyItCannot_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("content"); // none: no file at all
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "missing.mp3" << QByteArray() << "it does not exist";
        // The content "folder" is a marker for the test, which then makes a directory of that
        // name. The expected reason is the same as for a missing file.
        QTest::newRow("a folder") << "folder.mp3" << QByteArray("folder") << "it does not exist";
        QTest::newRow("not MP3") << "text.mp3" << QByteArray("not audio at all\n")
                                 << "it cannot be read as MP3";
        // Empty but not null, unlike the "missing" row: the test tells them apart with isNull()
        // and here creates a file of zero bytes.
        QTest::newRow("empty") << "empty.mp3" << QByteArray("") << "it cannot be read as MP3";
    }
    void saysWhyItCannot() {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString path = dir.filePath(fileName);
        if (content == "folder") {
            QVERIFY(QDir(dir.path()).mkdir(fileName));
        } else if (!content.isNull()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        const QString text =
            WriteMp3Tags(path, {"News", QDateTime(QDate(2007, 12, 23), QTime(6, 0))});
        // The message must name the file in the platform's own path notation, and the reason must
        // be its very end.
        QVERIFY2(text.contains(QDir::toNativeSeparators(path)), qPrintable(text));
        QVERIFY2(text.endsWith(reason), qPrintable(text));
        if (!content.isNull() && content != "folder") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), content); // left as it was
        }
    }
};

// An application object without a GUI is enough here. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMp3Tags)
#include "tst_mp3tags.moc"
