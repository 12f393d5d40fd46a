// Prints what a recording at the High preset costs: CPU time and peak memory
// of our capture next to parecord recording the same input over the same
// seconds with the same --latency-msec (the block length we ask the server
// for), and the delay from "RECORD WAVEFILE" to the first captured sample.
// Where the time goes: each thread's CPU time and wake-ups (voluntary
// context switches) over the recording, ours and parecord's.
// Usage: bench_capture [seconds, default 60]

#include "MciInterpreter.h"
#include "PulseCapture.h"
#include "WaveRecording.h"

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>

namespace {
// Drives the recorder with MCI command strings through one interpreter, first for ten short
// recordings that time the first sample, then for one long recording while a parecord child runs.
// Our cost comes from this process's own counters, parecord's from the counters of ended children.
// The differences therefore depend on the order of snapshots, stops and waits in main.
const char* const kHigh = "SET WAVEFILE FORMAT TAG PCM TIME FORMAT milliseconds ALIGNMENT 4 "
                          "BITSPERSAMPLE 16 CHANNELS 2 SAMPLESPERSEC 44100 BYTESPERSEC 176400 ";

// User plus system time, in seconds. RUSAGE_SELF covers all threads of this process;
// RUSAGE_CHILDREN covers only children that have ended and been waited for.
double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The field is passed with its colon: from "VmRSS:   1234 kB" the name is cut off, the rest
// trimmed, and the first word gives 1234. Returns -1 if the file or the field cannot be read.
long statusKb(const char* field) {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').front().toLong();
    return -1;
}

// CPU time (from schedstat, in ns) and wake-ups of each thread of a process,
// by thread id.
struct ThreadUse {
    QString name;
    qint64 cpuNs = 0;
    qint64 wakeups = 0;
};
QMap<QString, ThreadUse> threadsOf(qint64 pid) {
    QMap<QString, ThreadUse> threads;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const auto read = [&](const char* file) {
            QFile f(tasks + u'/' + tid + u'/' + QLatin1String(file));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        ThreadUse use;
        use.name = QString::fromUtf8(read("comm").trimmed());
        use.cpuNs = read("schedstat").split(' ').value(0).toLongLong();
        for (const QByteArray& line : read("status").split('\n'))
            if (line.startsWith("voluntary_ctxt_switches:"))
                use.wakeups = line.mid(24).trimmed().toLongLong();
        threads.insert(tid, use);
    }
    return threads;
}

// The threads' use between two readings, one line each, busiest first.
void printThreads(const char* who, const QMap<QString, ThreadUse>& before,
                  const QMap<QString, ThreadUse>& after, int seconds) {
    QList<ThreadUse> used;
    for (auto it = after.begin(); it != after.end(); ++it) {
        const ThreadUse then = before.value(it.key());
        used.append({it->name, it->cpuNs - then.cpuNs, it->wakeups - then.wakeups});
    }
    std::sort(used.begin(), used.end(),
              [](const ThreadUse& a, const ThreadUse& b) { return a.cpuNs > b.cpuNs; });
    for (const ThreadUse& t : used)
        if (t.cpuNs > 0)
            std::printf("    %-9s thread %-14s CPU %7.1f ms, %6.1f wake-ups a second\n", who,
                        qPrintable(t.name), t.cpuNs / 1e6, double(t.wakeups) / seconds);
}

// Zero is success; any other code is printed with the interpreter's error text.
bool send(MciInterpreter& mci, const QString& command) {
    const quint32 rc = mci.send(command);
    if (rc != 0)
        std::fprintf(stderr, "%s: %s\n", qPrintable(command), qPrintable(mci.lastErrorText()));
    return rc == 0;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
    QProcess info;
    info.start("pactl", {"info"});
    info.waitForFinished(5000);
    QString server = QStringLiteral("unknown server");
    for (const QByteArray& line : info.readAllStandardOutput().split('\n'))
        if (line.startsWith("Server Name:"))
            server = QString::fromUtf8(line.mid(12).trimmed());
    QTemporaryDir dir;
    auto mci = MakeSystemMci();
    mci->setCaptureDirForTesting(dir.path() + u'/');

    // Start-up delay, over a few short recordings.
    QList<double> delaysMs;
    for (int i = 0; i < 10; ++i) {
        if (!send(*mci, "OPEN NEW TYPE WAVEAUDIO ALIAS WAVEFILE") || !send(*mci, kHigh) ||
            !send(*mci, "RECORD WAVEFILE"))
            return 1;
        const WaveRecording* recording = mci->recording("WAVEFILE");
        QElapsedTimer wait;
        wait.start();
        while (recording->firstSampleDelayUs() < 0 && wait.elapsed() < 2000)
            QThread::msleep(1);
        delaysMs.append(recording->firstSampleDelayUs() / 1000.0);
        send(*mci, "STOP WAVEFILE");
        send(*mci, "SAVE WAVEFILE \"" + dir.filePath("delay.wav") + "\" ");
        send(*mci, "CLOSE WAVEFILE");
    }
    std::sort(delaysMs.begin(), delaysMs.end());
    std::printf("RECORD to first sample, 10 runs: min %.1f ms, median %.1f ms, max %.1f ms "
                "(target <= 100 ms)\n",
                delaysMs.front(), delaysMs[5], delaysMs.back());

    // Cost of a long recording, ours and parecord's side by side. The peak
    // memory is the kernel's high-water mark, reset here: reading the
    // memory every second would put the reading's own CPU time on ours.
    const long rssBeforeKb = statusKb("VmRSS:");
    if (QFile clear("/proc/self/clear_refs"); clear.open(QIODevice::WriteOnly))
        clear.write("5");
    const double cpuBefore = cpuSeconds(RUSAGE_SELF);
    const double childCpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    QProcess parecord;
    const QString latency = QString::number(PulseCapture::kFragmentMs);
    parecord.start("parecord",
                   {"--file-format=wav", "--format=s16le", "--rate=44100", "--channels=2",
                    "--latency-msec=" + latency, dir.filePath("parecord.wav")});
    if (!parecord.waitForStarted())
        return 1;
    if (!send(*mci, "OPEN NEW TYPE WAVEAUDIO ALIAS WAVEFILE") || !send(*mci, kHigh) ||
        !send(*mci, "RECORD WAVEFILE"))
        return 1;
    const auto ourThreadsBefore = threadsOf(QCoreApplication::applicationPid());
    const auto theirThreadsBefore = threadsOf(parecord.processId());
    for (int s = 0; s < seconds; ++s) {
        // Run the event loop as the window would: the level reports arrive here.
        QEventLoop loop;
        QTimer::singleShot(1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const long rssEndKb = statusKb("VmRSS:");
    // The mark follows the memory in steps; the end may be a little above it.
    const long peakDuringKb = std::max(statusKb("VmHWM:"), rssEndKb);
    const auto ourThreadsAfter = threadsOf(QCoreApplication::applicationPid());
    const auto theirThreadsAfter = threadsOf(parecord.processId());
    send(*mci, "STOP WAVEFILE");
    parecord.terminate();
    parecord.waitForFinished(5000);
    const double ourCpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
    const qint64 bytes = mci->recording("WAVEFILE")->capturedBytes();
    send(*mci, "SAVE WAVEFILE \"" + dir.filePath("ours.wav") + "\" ");
    send(*mci, "CLOSE WAVEFILE");
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);

    std::printf("High preset, %d s, on %s, --latency-msec=%s for both:\n", seconds,
                qPrintable(server), qPrintable(latency));
    std::printf("  ours:      CPU %.3f s (%.2f %% of one core), RSS %ld kB before, peak %ld kB "
                "while recording (+%ld kB), %ld kB at the end, %.1f s of audio captured\n",
                ourCpu, 100 * ourCpu / seconds, rssBeforeKb, peakDuringKb,
                peakDuringKb - rssBeforeKb, rssEndKb, bytes / 176400.0);
    const double theirCpu = cpuSeconds(RUSAGE_CHILDREN) - childCpuBefore;
    std::printf("  parecord:  CPU %.3f s (%.2f %% of one core), peak RSS %ld kB\n", theirCpu,
                100 * theirCpu / seconds, children.ru_maxrss);
    std::printf("  ours / parecord CPU: %.2f (target <= 1.2)\n",
                theirCpu > 0 ? ourCpu / theirCpu : 0.0);
    std::printf("  where the time goes:\n");
    printThreads("ours", ourThreadsBefore, ourThreadsAfter, seconds);
    printThreads("parecord", theirThreadsBefore, theirThreadsAfter, seconds);
    return 0;
}
