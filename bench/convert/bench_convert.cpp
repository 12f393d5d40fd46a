// Converts a 10-minute High-quality recording (44100 Hz, stereo, 16 bit)
// through ConvertToMp3 (command file, runner, event loop) and with FFmpeg
// started directly, alternating the two, and prints both median wall times
// and their ratio. The runner's share should vanish beside the encoding.
//
// Usage: bench_convert [pairs]   (default 3)

#include "Conversion.h"
#include "ProgramDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr int recordingSeconds = 600;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

bool runDirectly(const QStringList& arguments) {
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.setStandardOutputFile(QProcess::nullDevice());
    ffmpeg.setStandardErrorFile(QProcess::nullDevice());
    ffmpeg.start(QStringLiteral(TAVREL_FFMPEG), arguments);
    return ffmpeg.waitForFinished(-1) && ffmpeg.exitStatus() == QProcess::NormalExit &&
           ffmpeg.exitCode() == 0;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    QTemporaryDir root;
    const QString dir = root.path() + QStringLiteral("/rec/");
    if (!root.isValid() || !QDir().mkpath(dir) ||
        !QFile::link(QStringLiteral(TAVREL_FFMPEG), dir + QStringLiteral("ffmpeg.exe"))) {
        std::fprintf(stderr, "cannot prepare the program directory\n");
        return 1;
    }
    UseExecutablePath(dir + QStringLiteral("tavrel"));
    const QString wav = dir + QStringLiteral("_record.wav");
    const QString mp3 = dir + QStringLiteral("bench.mp3");
    const QStringList makeRecording = {
        "-v",    "error", "-f",
        "lavfi", "-i",    QStringLiteral("sine=frequency=440:duration=%1").arg(recordingSeconds),
        "-ar",   "44100", "-ac",
        "2",     "-c:a",  "pcm_s16le",
        wav};
    if (!runDirectly(makeRecording)) {
        std::fprintf(stderr, "cannot make the recording\n");
        return 1;
    }

    std::vector<double> throughRunner, direct;
    QElapsedTimer clock;
    for (int pair = 0; pair < pairs; ++pair) {
        // FFmpeg refuses to overwrite an existing MP3 when it cannot ask.
        QFile::remove(mp3);
        clock.start();
        const int exitCode =
            ConvertToMp3(QStringLiteral("_record.wav"), QStringLiteral("bench.mp3"));
        throughRunner.push_back(clock.nsecsElapsed() / 1e9);
        if (exitCode != 0 || !QFile::exists(mp3)) {
            std::fprintf(stderr, "ConvertToMp3 failed: %d\n", exitCode);
            return 1;
        }

        QFile::remove(mp3);
        clock.start();
        const bool ok = runDirectly({"-i", wav, mp3});
        direct.push_back(clock.nsecsElapsed() / 1e9);
        if (!ok) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        std::printf("pair %d: ConvertToMp3 %.3f s, ffmpeg directly %.3f s\n", pair + 1,
                    throughRunner.back(), direct.back());
    }

    const double a = median(throughRunner);
    const double b = median(direct);
    std::printf("10-minute High WAV, %d pairs (A B alternating)\n", pairs);
    std::printf("median ConvertToMp3:     %.3f s\n", a);
    std::printf("median ffmpeg directly:  %.3f s\n", b);
    std::printf("ratio (target <= 1.05):  %.3f\n", a / b);
    UseExecutablePath({});
    return 0;
}
