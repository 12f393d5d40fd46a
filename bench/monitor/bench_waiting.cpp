// Monitoring in Waiting ticks ten times a second and looks at the post on every
// tick. Prints the CPU time the window uses per second of monitoring, beside
// the floor: a bare Qt window in the same process with the same 100 ms timer
// and one label set once a second (the clock line), measured the same way.
// The two take turns, `rounds` times (3 unless told), so that a machine busy
// with something else weighs on both alike; each round prints its ratio, and
// the last line the least, the median and the most of them.
// Usage: bench_waiting [seconds per measurement] [rounds]
//        (QT_QPA_PLATFORM=offscreen for no display)
#include "MainForm.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <sys/resource.h>
#include <vector>

namespace {
constexpr int kSettleMs = 2000;

// An event loop of its own: the application's quit would close the windows.
void RunEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Figures {
    double seconds = 0;
    double cpu = 0;
    int clockLines = 0;
    double percent() const { return 100.0 * cpu / seconds; }
};

// Runs the event loop for `seconds` and measures this process's CPU time;
// `clockLines` counts the changes of the line set once a second: beside the
// time gone by, it says that the ticks came. The first two seconds are not
// measured: what a window does once (its first paint, a box that says the
// secret storage is missing, the answer of the keyring) is no cost of the tick.
Figures Measure(int seconds, const int& clockLines) {
    RunEventsFor(kSettleMs);
    Figures figures;
    const int clockLinesBefore = clockLines;
    const double cpuBefore = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    RunEventsFor(seconds * 1000);
    figures.cpu = CpuSeconds() - cpuBefore;
    figures.seconds = wall.elapsed() / 1000.0;
    figures.clockLines = clockLines - clockLinesBefore;
    return figures;
}

void Print(const char* what, const Figures& f) {
    printf("%-46s %.1f s, %d clock lines, CPU %.3f s = %.3f %% of one core\n", what, f.seconds,
           f.clockLines, f.cpu, f.percent());
}

Figures MeasureTheFloor(int seconds) {
    QWidget window;
    auto* clock = new QLabel(&window);
    clock->setMinimumWidth(256);
    QTimer tick;
    tick.setInterval(100);
    qint64 shownSecond = -1;
    int clockLines = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const QDateTime now = QDateTime::currentDateTime();
        if (now.toSecsSinceEpoch() == shownSecond)
            return;
        shownSecond = now.toSecsSinceEpoch();
        clock->setText(QStringLiteral("Clock: ") + now.toString());
        ++clockLines;
    });
    window.show();
    tick.start();
    return Measure(seconds, clockLines);
}

// A window of its own each round, in a folder of its own.
Figures MeasureWaiting(int seconds) {
    QTemporaryDir dir;
    MainFormServices services;
    services.executablePath = dir.filePath("tavrel");
    TForm1 form(std::move(services));
    form.show();
    // A schedule that never starts during the run: the post is read every tick.
    const QTime later = QTime::currentTime().addSecs(3 * 3600);
    form.P1StartTimeEdit->setText(later.toString("HHmm"));
    form.engine().StartMonitoring();
    int clockLines = 0;
    QObject::connect(&form.engine(), &CycleEngine::clockChanged, [&] { ++clockLines; });
    const Figures waiting = Measure(seconds, clockLines);
    form.engine().StopMonitoring();
    return waiting;
}
} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;

    std::vector<double> ratios;
    for (int round = 1; round <= rounds; ++round) {
        const Figures floor = MeasureTheFloor(seconds);
        const Figures waiting = MeasureWaiting(seconds);
        printf("round %d of %d\n", round, rounds);
        Print("  floor (bare Qt: 100 ms timer, label 1/s):", floor);
        Print("  monitoring in Waiting:", waiting);
        const double ratio = floor.cpu > 0 ? waiting.cpu / floor.cpu : 0.0;
        printf("  Waiting costs %.2f x the floor\n", ratio);
        fflush(stdout);
        ratios.push_back(ratio);
    }
    std::sort(ratios.begin(), ratios.end());
    printf("Waiting against the floor over %d rounds of %d s: min %.2f, median %.2f, max %.2f "
           "(aim: at most 1.2 x; target at most 0.25 %% of a core)\n",
           rounds, seconds, ratios.front(), ratios[ratios.size() / 2], ratios.back());
    return 0;
}
