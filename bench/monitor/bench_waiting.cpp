// Monitoring in Waiting ticks ten times a second and re-reads the post on every
// tick. Prints the CPU time the window uses per second of monitoring.
// Usage: bench_waiting [seconds]   (QT_QPA_PLATFORM=offscreen for no display)
#include "MainForm.h"

#include <QApplication>
#include <QElapsedTimer>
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
} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const int seconds = argc > 1 ? atoi(argv[1]) : 30;
    QTemporaryDir dir;
    MainFormServices services;
    services.executablePath = dir.filePath("tavrel");
    TForm1 form(std::move(services));
    form.show();
    // A schedule that never starts during the run: the post is read every tick.
    const QTime later = QTime::currentTime().addSecs(3 * 3600);
    form.P1StartTimeEdit->setText(later.toString("HHmm"));
    form.engine().StartMonitoring();

    int ticks = 0;
    QObject::connect(form.Timer1, &QTimer::timeout, [&] { ++ticks; });
    const double cpuBefore = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QTimer::singleShot(seconds * 1000, &app, &QApplication::quit);
    app.exec();
    const double cpu = CpuSeconds() - cpuBefore;
    const double elapsed = wall.elapsed() / 1000.0;
    printf("monitoring in Waiting: %.1f s, %d ticks, CPU %.3f s = %.3f %% of one core "
           "(target at most 0.25 %%)\n",
           elapsed, ticks, cpu, 100.0 * cpu / elapsed);
    return 0;
}
