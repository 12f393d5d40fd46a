// What more programmes cost Waiting: the engine's tick with one programme and
// with twenty, none of them near its start, on a clock the bench moves a tenth
// of a second a tick (as the timer would), so that no time is spent waiting.
// Prints the CPU time per tick of each, and twenty against one (aim: at most
// 1.2 x). Each is measured `rounds` times (5 unless told), taking turns; the
// least of each is compared, so that a machine busy with something else
// weighs on neither.
// Usage: bench_programmes [ticks per measurement] [rounds]
#include "CycleEngine.h"
#include "ProgramDir.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <sys/resource.h>

namespace {

// A clock that moves only when told, and costs the tick what the system's
// does: an instant, and the offset looked up once a second.
class SteppedClock final : public Clock {
public:
    explicit SteppedClock(const QDateTime& start)
        : utcMs_(start.toMSecsSinceEpoch()) {}
    QDateTime now() const override { return QDateTime::fromMSecsSinceEpoch(utcMs_); }
    ClockReading read() const override { return system_.readAt(utcMs_); }
    // The system's, as the tick reads them on Linux.
    PauseClocks pauseClocks() const override { return system_.pauseClocks(); }
    void step(int ms) { utcMs_ += ms; }

private:
    qint64 utcMs_;
    SystemClock system_;
};

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Microseconds of CPU per tick of an engine monitoring `programmes`
// programmes, each airing daily at its own time, none within the run.
double MicrosecondsPerTick(int programmes, int ticks) {
    QTemporaryDir dir;
    UseExecutablePath(dir.filePath("tavrel"));
    CycleServices services;
    auto clock = std::make_unique<SteppedClock>(QDateTime(QDate(2027, 1, 10), QTime(1, 0)));
    SteppedClock& stepped = *clock;
    services.clock = std::move(clock);
    services.logindBus = QStringLiteral("unix:path=/nonexistent");
    double cpu = 0;
    {
        CycleEngine engine(std::move(services));
        EngineConfig config;
        config.rows.clear();
        for (int n = 1; n <= programmes; ++n) {
            EngineConfig::Row row;
            row.number = n;
            row.active = true;
            // From 12:00 on, a minute apart: the run ends long before.
            row.post = {"20270101", QTime(12, 0).addSecs(60 * n).toString("HHmm"), "0", "30"};
            row.account.Name = QStringLiteral("P%1").arg(n);
            config.rows.push_back(row);
        }
        engine.configure(config);
        engine.Start();
        engine.StartMonitoring();
        for (int i = 0; i < 50; ++i) { // the first ticks make the plans
            stepped.step(100);
            engine.tick();
        }
        const double before = CpuSeconds();
        for (int i = 0; i < ticks; ++i) {
            stepped.step(100);
            engine.tick();
        }
        cpu = CpuSeconds() - before;
        engine.StopMonitoring();
        engine.Shutdown();
    }
    UseExecutablePath({});
    return cpu * 1e6 / ticks;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int ticks = argc > 1 ? std::max(1000, atoi(argv[1])) : 100000;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    double one = 1e9, twenty = 1e9;
    for (int round = 1; round <= rounds; ++round) {
        const double a = MicrosecondsPerTick(1, ticks);
        const double b = MicrosecondsPerTick(20, ticks);
        printf("round %d of %d: one programme %.3f us a tick, twenty %.3f us a tick\n", round,
               rounds, a, b);
        fflush(stdout);
        one = std::min(one, a);
        twenty = std::min(twenty, b);
    }
    printf("Waiting, %d ticks each, least of %d rounds: one programme %.3f us a tick, twenty "
           "programmes %.3f us a tick: %.2f x (aim: at most 1.2 x)\n",
           ticks, rounds, one, twenty, one > 0 ? twenty / one : 0.0);
    return 0;
}
