// The longest the event loop (and with it the 100 ms tick) was held over one
// whole recording: from monitoring through the capture, the save, the
// conversion and the upload. A timer of 10 ms measures the gaps between its
// own timeouts; every handler that holds the loop shows as a gap. Runs once
// on the disk as it is, then again with every fsync and fdatasync made slow
// (TAVREL_SLOW_SYNC_MS, 200 by default) by a preloaded library, as a busy
// or failing disk makes them.
//
// With "stop", Monitor Stop is pressed 5 s into the capture instead, and the
// run ends a second later: what the stop itself holds. With "runs=N", each
// is done N times (1 unless told): a stop meets a sync in progress only now
// and then. Each run prints its longest gap, and the last line of each kind
// the least, the median and the most of them, and how many passed 50 ms.
//
// Needs a sound server and FFmpeg; with the private sound server:
//   tests/helpers/run-test tests/helpers/with-pulse
//       build/bench/engine/bench_tickgap [minutes] [stop] [runs=N]
// (one command line)
// The upload goes to a port where nothing listens, so it fails at once and
// its records are written too. No server is needed.
#include "CycleEngine.h"
#include "Conversion.h"
#include "ProgramDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The system's clock, moved so that the programme starts a moment from now:
// a benchmark need not sit out a minute boundary either.
class ShiftedClock final : public Clock {
public:
    explicit ShiftedClock(qint64 shiftMs)
        : shiftMs_(shiftMs) {}
    QDateTime now() const override { return QDateTime::currentDateTime().addMSecs(shiftMs_); }

private:
    qint64 shiftMs_;
};

struct Figures {
    double longestGapMs = 0;
    double secondLongestMs = 0;
    qint64 gaps = 0;
    double seconds = 0;
    QString end;
};

Figures OneRecording(int minutes, bool stopByHand) {
    QTemporaryDir dir;
    UseExecutablePath(dir.filePath(QStringLiteral("tavrel")));
    QFile::link(QStringLiteral("/usr/bin/ffmpeg"), ProgramDir() + QLatin1String(ConverterFileName));

    // The post: a whole minute of the shifted clock, its start (the post
    // less the 10 s margin) two seconds away.
    const QDateTime post(QDate(2030, 6, 3), QTime(6, 0));
    const qint64 shiftMs =
        QDateTime::currentDateTime().msecsTo(post.addSecs(-10).addSecs(-2));
    CycleServices services;
    services.clock = std::make_unique<ShiftedClock>(shiftMs);
    services.ftpPort = 9; // nothing listens: the upload fails at once
    CycleEngine engine{std::move(services)};
    TFtpSession account;
    account.Name = QStringLiteral("Bench");
    account.Server = QStringLiteral("127.0.0.1");
    engine.setAccount(1, account);
    engine.setPost({post.toString(QStringLiteral("yyyyMMdd")), QStringLiteral("0600"),
                    QStringLiteral("0"), QString::number(minutes)});

    Figures figures;
    std::vector<double> gaps;
    QElapsedTimer sinceLast;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        gaps.push_back(sinceLast.nsecsElapsed() / 1e6);
        sinceLast.start();
    });
    bool recorded = false;
    QObject::connect(&engine, &CycleEngine::stateChanged, [&](TAppState state, const QString&) {
        if (state == Recording && !recorded && stopByHand)
            QTimer::singleShot(5000, &engine, [&] {
                engine.StopMonitoring();
                QTimer::singleShot(1000, &probe, &QCoreApplication::quit);
            });
        if (state == Recording)
            recorded = true;
        if (recorded && state == Waiting)
            QTimer::singleShot(500, &probe, &QCoreApplication::quit);
    });
    QObject::connect(&engine, &CycleEngine::ftpStatusChanged,
                     [&](const QString& text) { figures.end = text; });
    // A bound, in case the cycle never comes back to Waiting.
    // Timers of this run only (`probe` ends with it): a run that follows must
    // not meet them.
    QTimer::singleShot((minutes * 60 + 20 + 180) * 1000, &probe, [&] {
        figures.end = QStringLiteral("did not come back to Waiting: ") + figures.end;
        QCoreApplication::quit();
    });
    engine.Start();
    engine.StartMonitoring();
    QElapsedTimer wall;
    wall.start();
    sinceLast.start();
    probe.start();
    QCoreApplication::exec();
    probe.stop();
    engine.Shutdown();
    UseExecutablePath({});

    std::sort(gaps.begin(), gaps.end(), std::greater<>());
    figures.longestGapMs = gaps.empty() ? 0 : gaps[0];
    figures.secondLongestMs = gaps.size() > 1 ? gaps[1] : 0;
    figures.gaps = qint64(std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 100; }));
    figures.seconds = wall.nsecsElapsed() / 1e9;
    return figures;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    int minutes = 1;
    int runs = 1;
    bool stopByHand = false;
    for (const QString& arg : QCoreApplication::arguments().mid(1)) {
        if (arg == u"stop")
            stopByHand = true;
        else if (arg.startsWith(u"runs="))
            runs = std::max(1, arg.mid(5).toInt());
        else
            minutes = std::max(1, arg.toInt());
    }
    const bool slow = qEnvironmentVariableIsSet("LD_PRELOAD");
    const QString kind =
        (slow ? QStringLiteral("fsync %1 ms slower")
                    .arg(qEnvironmentVariable("TAVREL_SLOW_SYNC_MS", "200"))
              : QStringLiteral("the disk as it is")) +
        (stopByHand ? QStringLiteral(", Monitor Stop during the capture") : QString());
    std::vector<double> longest;
    for (int run = 1; run <= runs; ++run) {
        const Figures f = OneRecording(minutes, stopByHand);
        std::printf("%s, run %d of %d: longest gap %.1f ms, next %.1f ms, %lld gaps over 100 ms "
                    "in %.0f s (%s)\n",
                    qPrintable(kind), run, runs, f.longestGapMs, f.secondLongestMs, f.gaps,
                    f.seconds, qPrintable(f.end));
        std::fflush(stdout);
        longest.push_back(f.longestGapMs);
    }
    std::sort(longest.begin(), longest.end());
    std::printf(
        "%s: the longest gap of %d runs: min %.1f, median %.1f, max %.1f ms; %lld over "
        "50 ms (aim: none)\n",
        qPrintable(kind), runs, longest.front(), longest[longest.size() / 2], longest.back(),
        qint64(std::count_if(longest.begin(), longest.end(), [](double g) { return g > 50; })));
    std::fflush(stdout);
    if (slow)
        return 0;
    // The same again with slow syncs, in a process of its own.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TAVREL_SLOW_SYNC_LIBRARY));
    QProcess again;
    again.setProcessEnvironment(env);
    again.setProcessChannelMode(QProcess::ForwardedChannels);
    again.start(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1));
    again.waitForFinished(-1);
    return again.exitCode();
}
