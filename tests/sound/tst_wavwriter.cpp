// The WAV writer: a file FFmpeg reads whole, at every size and after a crash.

#include "SoundTestSupport.h"
#include "WavWriter.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <numbers>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// n frames of a 440 Hz tone, all channels alike.
QByteArray tone(const WaveFormat& f, qint64 frames, qint64 first = 0) {
    // The buffer starts uninitialized because the loops fill it exactly: one 16-bit sample for
    // each channel of each frame. This relies on blockAlign() being two bytes per channel.
    QByteArray out(frames * f.blockAlign(), Qt::Uninitialized);
    char* p = out.data();
    // The index counts from the start of the whole tone, not of this piece. Pieces made with a
    // rising `first` therefore join into one unbroken wave, as the writing loop below needs.
    for (qint64 i = first; i < first + frames; ++i) {
        const auto s = qint16(10000 * std::sin(2 * std::numbers::pi * 440 * i / f.samplesPerSec));
        for (int c = 0; c < f.channels; ++c, p += 2)
            qToLittleEndian(s, p);
    }
    return out;
}
} // namespace

class TestWavWriter : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void ffmpegReadsEverySample_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<qint64>("frames");
        QTest::addColumn<qint64>("maxRiffData");
        QTest::addColumn<QByteArray>("riff");
        QTest::newRow("RIFF stereo")
            << 2 << 44100 << qint64(100000) << WavWriter::kMaxRiffDataSize << QByteArray("RIFF");
        QTest::newRow("RIFF mono")
            << 1 << 11025 << qint64(30000) << WavWriter::kMaxRiffDataSize << QByteArray("RIFF");
        // With no frames the writing loop never runs, so the file must come out as a bare header
        // of kHeaderSize bytes.
        QTest::newRow("empty") << 1 << 11025 << qint64(0) << WavWriter::kMaxRiffDataSize
                               << QByteArray("RIFF");
        // As past 4 GiB, with the limit brought down so the test stays small.
        QTest::newRow("RF64 stereo")
            << 2 << 22050 << qint64(70000) << qint64(100000) << QByteArray("RF64");
        // 40000 mono frames of 2 bytes make 80000 bytes, above the limit of 50000, so the header
        // must turn into RF64.
        QTest::newRow("RF64 mono")
            << 1 << 11025 << qint64(40000) << qint64(50000) << QByteArray("RF64");
        // 25000 mono frames of 2 bytes make 50000 bytes, just the limit. The limit itself still
        // belongs to RIFF; one frame more would not.
        QTest::newRow("exactly at limit")
            << 1 << 11025 << qint64(25000) << qint64(50000) << QByteArray("RIFF");
    }
    void ffmpegReadsEverySample() {
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(qint64, frames);
        QFETCH(qint64, maxRiffData);
        QFETCH(QByteArray, riff);
        const WaveFormat format{channels, rate};
        const QString path = dir.filePath(QTest::currentDataTag() + QStringLiteral(".wav"));
        {
            // The writer lives in a block of its own, so it is gone before the file is read back.
            WavWriter writer(path, format, maxRiffData);
            // In uneven pieces, as a capture delivers them.
            for (qint64 done = 0; done < frames;) {
                // Piece lengths vary from 1 to 3000 frames without any randomness: done = 0 gives
                // 1 frame, done = 1 gives 1920, done = 1921 gives 2400. The minimum keeps the last
                // piece from running past the end.
                const qint64 n = std::min<qint64>(frames - done, 1 + (done * 7919) % 3000);
                writer.write(tone(format, n, done).constData(), n * format.blockAlign());
                done += n;
            }
            writer.finish();
            QCOMPARE(writer.isRf64(), riff == "RF64");
        }
        const WavHeader h = ReadWavHeader(path);
        QCOMPARE(h.riff, riff);
        QCOMPARE(h.formatTag, 1);
        QCOMPARE(h.channels, channels);
        QCOMPARE(h.samplesPerSec, rate);
        QCOMPARE(h.bitsPerSample, 16);
        // The size must be header plus samples to the byte, so nothing may follow the data.
        QCOMPARE(QFileInfo(path).size(), WavWriter::kHeaderSize + frames * format.blockAlign());
        if (frames > 0) {
            QCOMPARE(FramesFfmpegDecodes(path), frames);
            const QByteArray probe =
                RunTool("ffprobe", {"-v", "error", "-show_entries", "stream=channels,sample_rate",
                                    "-of", "csv=p=0", path});
            // ffprobe prints the fields in its own order, not the requested one: the rate first,
            // as in "44100,2".
            QCOMPARE(probe.trimmed(),
                     QByteArray::number(rate) + "," + QByteArray::number(channels));
        } else {
            QVERIFY(!RunTool("ffprobe", {"-v", "error", path}).isNull());
        }
    }

    void readableWhileWritten() {
        // Never finished, as after a crash: all but the last second is readable.
        const WaveFormat format{2, 44100};
        const QString path = dir.filePath("crash.wav");
        auto writer = std::make_unique<WavWriter>(path, format);
        // 44100 * 5 / 2 is 110250 frames, or 2.5 seconds. Before finish() at least 88200 of them
        // must be readable, and afterwards all.
        const qint64 frames = 44100 * 5 / 2;
        writer->write(tone(format, frames).constData(), frames * format.blockAlign());
        const qint64 decoded = FramesFfmpegDecodes(path);
        QVERIFY2(decoded >= 2 * 44100 && decoded <= frames, QByteArray::number(decoded));
        writer->finish();
        QCOMPARE(FramesFfmpegDecodes(path), frames);
    }

    // A writer killed (-9) mid-recording leaves a header up to a second
    // behind its audio, and perhaps half a frame; the next run mends it, and
    // FFmpeg then reads every whole frame the disk took. The file keeps its
    // time, which says when the capture ended.
    void aKilledWritersFileIsMended_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<qint64>("maxRiffData");
        QTest::addColumn<int>("tornBytes"); // of a frame the kill cut
        QTest::addColumn<QByteArray>("riff");
        // (At 11 kHz mono a quarter of a second fits in the file's buffer,
        // which the kill takes with it: the disk holds no more than the header says.)
        QTest::newRow("RIFF, 44.1 kHz stereo")
            << 2 << 44100 << WavWriter::kMaxRiffDataSize << 0 << QByteArray("RIFF");
        QTest::newRow("RIFF, 22 kHz stereo, a torn frame")
            << 2 << 22050 << WavWriter::kMaxRiffDataSize << 3 << QByteArray("RIFF");
        // As past 4 GiB, with the limit brought down so the test stays small.
        QTest::newRow("RF64 stereo, a torn frame")
            << 2 << 22050 << qint64(50000) << 3 << QByteArray("RF64");
    }
    void aKilledWritersFileIsMended() {
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(qint64, maxRiffData);
        QFETCH(int, tornBytes);
        QFETCH(QByteArray, riff);
        const WaveFormat format{channels, rate};
        const QString path = dir.filePath(QTest::currentDataTag() + QStringLiteral(".wav"));
        // Over two seconds, a quarter of a second at a time, as a capture delivers them.
        const qint64 piece = rate / 4;
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            WavWriter writer(path, format, maxRiffData);
            for (qint64 done = 0; done < 9 * piece; done += piece)
                writer.write(tone(format, piece, done).constData(), piece * format.blockAlign());
            std::raise(SIGKILL);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        QFile file(path);
        QVERIFY(file.open(QIODevice::Append));
        QCOMPARE(file.write(QByteArray(tornBytes, '\x7f')), qint64(tornBytes));
        file.close();
        const qint64 frames =
            (QFileInfo(path).size() - WavWriter::kHeaderSize) / format.blockAlign();
        QVERIFY(frames >= 2 * rate);
        if (riff == "RIFF") // FFmpeg reads an RF64 file's data to its end
            QVERIFY(FramesFfmpegDecodes(path) < frames);
        // As the next run finds it, a while later.
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QDateTime endedAt = QDateTime::currentDateTime().addSecs(-3600);
        QVERIFY(file.setFileTime(endedAt, QFileDevice::FileModificationTime));
        file.close();

        QVERIFY(WavWriter::MendHeader(path));
        QCOMPARE(QFileInfo(path).size(), WavWriter::kHeaderSize + frames * format.blockAlign());
        const WavHeader h = ReadWavHeader(path);
        QCOMPARE(h.riff, riff);
        QCOMPARE(h.channels, channels);
        QCOMPARE(h.samplesPerSec, rate);
        if (riff == "RIFF") {
            QCOMPARE(qint64(h.dataSize), frames * format.blockAlign());
        } else {
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray ds64 = file.read(WavWriter::kHeaderSize).mid(20, 24);
            file.close();
            QCOMPARE(qFromLittleEndian<quint64>(ds64.constData()),
                     quint64(WavWriter::kHeaderSize - 8 + frames * format.blockAlign()));
            QCOMPARE(qFromLittleEndian<quint64>(ds64.constData() + 8),
                     quint64(frames * format.blockAlign()));
            QCOMPARE(qFromLittleEndian<quint64>(ds64.constData() + 16), quint64(frames));
        }
        QCOMPARE(FramesFfmpegDecodes(path), frames);
        QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), endedAt.toSecsSinceEpoch());
        QVERIFY(WavWriter::MendHeader(path)); // once more: nothing changes
        QCOMPARE(FramesFfmpegDecodes(path), frames);
    }

    // A file of another layout is not ours to change: left byte for byte.
    void onlyItsOwnLayoutIsMended_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("shorter than a header") << QByteArray("RIFF\x10\0\0\0WAVE");
        QTest::newRow("another program's WAV")
            << QByteArray("RIFF\x28\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x11\x2b\0\0"
                          "\x22\x56\0\0\x02\0\x10\0data\x04\0\0\0\x01\x02\x03\x04"
                          "more bytes after the data chunk, and more, and more, and more.");
        QTest::newRow("not a WAV") << QByteArray(200, 'x');
    }
    void onlyItsOwnLayoutIsMended() {
        QFETCH(QByteArray, content);
        const QString path = dir.filePath(QStringLiteral("other.wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(content), content.size());
        file.close();
        QVERIFY(!WavWriter::MendHeader(path));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }

    void unwritablePathThrows() {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 WavWriter(dir.filePath("no/such/folder/x.wav"), WaveFormat{}));
    }

    void fullDiskThrows() {
        const QString path = dir.filePath("full.wav");
        const WaveFormat format{1, 11025};
        // 33075 mono frames make 66150 bytes, more than the 50000 that the limit below lets a file
        // grow to.
        const QByteArray samples = tone(format, 11025 * 3);
        {
            const FileSizeLimit full(50000);
            // All three steps stand in one body because the error may show up in the write or as
            // late as finish(); either counts.
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, {
                WavWriter writer(path, format);
                writer.write(samples.constData(), samples.size());
                writer.finish();
            });
        }
        QVERIFY(FramesFfmpegDecodes(path) >= 0); // what did fit is still a WAV file
    }
};

QTEST_GUILESS_MAIN(TestWavWriter)
#include "tst_wavwriter.moc"
