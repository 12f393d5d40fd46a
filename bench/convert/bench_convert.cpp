// Converts a High-quality recording (44100 Hz, stereo, 16 bit) through a
// ConversionJob as the cycle runs it (command file, runner, tags, the MP3
// synced and renamed; the job's end waited for in an event loop) and with
// FFmpeg started directly, alternating the two, and prints both median wall
// times and CPU times (the job's: its converter's and its own, the tags among
// them) with their ratios. The job's share should vanish beside the encoding.
//
// Usage: bench_convert [pairs] [minutes]   (default 3 pairs of 10 minutes)

#include "Conversion.h"
#include "Failure.h"
#include "ProgramDir.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace {

double Seconds(const timeval& t) {
    return double(t.tv_sec) + t.tv_usec / 1e6;
}

// CPU seconds (user and system) of this process, or of its ended children.
double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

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

// One conversion through a job, from start() to finished(): the failure it
// reported, empty on success.
QString convertThroughJob(const QString& wavName, const QString& mp3Name) {
    ConversionJob job;
    QEventLoop loop;
    bool ended = false;
    QString failure;
    QObject::connect(&job, &ConversionJob::finished, &loop, [&](const QString& why) {
        ended = true;
        failure = why;
        loop.quit();
    });
    try {
        job.start(wavName, mp3Name,
                  Mp3Tags{QStringLiteral("bench"), QDateTime(QDate(2007, 12, 23), QTime(6, 0))});
    } catch (const Failure& f) {
        return f.text();
    }
    if (!ended)
        loop.exec();
    return failure;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int minutes = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    const int recordingSeconds = minutes * 60;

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

    std::vector<double> throughJob, direct, jobCpu, jobOwnCpu, directCpu;
    QElapsedTimer clock;
    for (int pair = 0; pair < pairs; ++pair) {
        // Both start without an MP3 of that name: the job would replace it,
        // but FFmpeg run directly refuses to overwrite it when it cannot ask.
        QFile::remove(mp3);
        double self = CpuSeconds(RUSAGE_SELF), children = CpuSeconds(RUSAGE_CHILDREN);
        clock.start();
        const QString failure =
            convertThroughJob(QStringLiteral("_record.wav"), QStringLiteral("bench.mp3"));
        throughJob.push_back(clock.nsecsElapsed() / 1e9);
        jobOwnCpu.push_back(CpuSeconds(RUSAGE_SELF) - self);
        jobCpu.push_back(jobOwnCpu.back() + CpuSeconds(RUSAGE_CHILDREN) - children);
        if (!failure.isEmpty() || !QFile::exists(mp3)) {
            std::fprintf(stderr, "the conversion job failed: %s\n", qPrintable(failure));
            return 1;
        }

        QFile::remove(mp3);
        children = CpuSeconds(RUSAGE_CHILDREN);
        clock.start();
        const bool ok = runDirectly({"-i", wav, mp3});
        direct.push_back(clock.nsecsElapsed() / 1e9);
        directCpu.push_back(CpuSeconds(RUSAGE_CHILDREN) - children);
        if (!ok) {
            std::fprintf(stderr, "ffmpeg failed\n");
            return 1;
        }
        std::printf("pair %d: ConversionJob %.3f s (CPU %.3f s, its own %.3f s), ffmpeg directly "
                    "%.3f s (CPU %.3f s)\n",
                    pair + 1, throughJob.back(), jobCpu.back(), jobOwnCpu.back(), direct.back(),
                    directCpu.back());
    }

    const double a = median(throughJob);
    const double b = median(direct);
    std::printf("%d-minute High WAV, %d pairs (A B alternating)\n", minutes, pairs);
    std::printf("median ConversionJob:    %.3f s\n", a);
    std::printf("median ffmpeg directly:  %.3f s\n", b);
    std::printf("ratio (target <= 1.05):  %.3f\n", a / b);
    const double cpuA = median(jobCpu);
    const double cpuB = median(directCpu);
    std::printf("median CPU, ConversionJob: %.3f s (its own %.3f s)\n", cpuA, median(jobOwnCpu));
    std::printf("median CPU, ffmpeg directly: %.3f s\n", cpuB);
    std::printf("CPU ratio (target <= 1.0): %.3f\n", cpuA / cpuB);
    UseExecutablePath({});
    return 0;
}
