// Monitoring in Waiting ticks ten times a second and re-reads the post on every
// tick. Prints the CPU time the window uses per second of monitoring, beside
// the floor: a bare Qt window in the same process with the same 100 ms timer
// and one label set once a second (the clock line), measured the same way.
// Usage: bench_waiting [seconds]   (QT_QPA_PLATFORM=offscreen for no display)
#include "MainForm.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <sys/resource.h>

namespace {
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
// time gone by, it says that the ticks came.
Figures Measure(QApplication& app, int seconds, const int& clockLines) {
    Figures figures;
    const int clockLinesBefore = clockLines;
    const double cpuBefore = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    app.exec();
    figures.cpu = CpuSeconds() - cpuBefore;
    figures.seconds = wall.elapsed() / 1000.0;
    figures.clockLines = clockLines - clockLinesBefore;
    return figures;
}

void Print(const char* what, const Figures& f) {
    printf("%-44s %.1f s, %d clock lines, CPU %.3f s = %.3f %% of one core\n", what, f.seconds,
           f.clockLines, f.cpu, f.percent());
}
} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? atoi(argv[1]) : 30;

    // The floor first, before the window has started anything of its own.
    Figures floor;
    {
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
        floor = Measure(app, seconds, clockLines);
    }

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
    const Figures waiting = Measure(app, seconds, clockLines);

    Print("floor (bare Qt: 100 ms timer, label 1/s):", floor);
    Print("monitoring in Waiting:", waiting);
    printf("Waiting costs %.2f x the floor (aim: at most 1.3 x; target at most 0.25 %% of a "
           "core)\n",
           floor.cpu > 0 ? waiting.cpu / floor.cpu : 0.0);
    return 0;
}
