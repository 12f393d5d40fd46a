#pragma once

// What the upload benchmarks share: the source file, the CPU time of our
// process and of the peers it ran, and the lines that set ours beside a peer.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

// A file of `size` pseudo-random bytes at `path`, made once: no compression
// on the way can flatter either side.
inline void MakeBenchSource(const QString& path, qint64 size) {
    QFile file(path);
    if (file.size() == size)
        return;
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(1 << 20, Qt::Uninitialized);
    quint32 x = 88172645u;
    for (qint64 written = 0; written < size; written += block.size()) {
        for (char& c : block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = char(x);
        }
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
}

// One upload: wall time from the connect to the goodbye, the CPU it took and
// its page faults (a peer's include those of its start).
struct UploadFigures {
    double wall = 0;
    double cpu = 0;
    double faults = 0;
};

// User and system CPU seconds and minor page faults of this process
// (`RUSAGE_SELF`, every thread) or of the children it has waited for
// (`RUSAGE_CHILDREN`, theirs included).
inline UploadFigures Usage(int who) {
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    UploadFigures figures;
    figures.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    figures.faults = double(usage.ru_minflt);
    return figures;
}

// Measures `upload` (ours, in this process) or a peer (`children`: a process
// it starts and waits for).
template <typename Upload> UploadFigures MeasureUpload(bool children, Upload upload) {
    const int who = children ? RUSAGE_CHILDREN : RUSAGE_SELF;
    const UploadFigures before = Usage(who);
    const double wall = upload();
    UploadFigures figures = Usage(who);
    figures.wall = wall;
    figures.cpu -= before.cpu;
    figures.faults -= before.faults;
    return figures;
}

inline double MedianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The runs alternate ours and the peer's; each of our runs is set beside the
// peer's run next to it, and the lines give the least, median and greatest of
// those ratios, for wall time and for CPU. Below 1, ours is the cheaper.
inline void PrintRatios(const char* title, const char* peer, const std::vector<UploadFigures>& ours,
                        const std::vector<UploadFigures>& theirs) {
    const auto line = [&](const char* what, double UploadFigures::*figure) {
        std::vector<double> ratios;
        for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
            ratios.push_back(ours[i].*figure / std::max(theirs[i].*figure, 1e-6));
        if (ratios.empty())
            return;
        std::printf("%s ratio %s ours/%s: min %.2f median %.2f max %.2f (%zu pairs)\n", title, what,
                    peer, *std::min_element(ratios.begin(), ratios.end()), MedianOf(ratios),
                    *std::max_element(ratios.begin(), ratios.end()), ratios.size());
    };
    line("wall", &UploadFigures::wall);
    line("cpu ", &UploadFigures::cpu);
}

// The least, median and greatest of one side's figures.
inline void PrintSpread(const char* title, const char* who,
                        const std::vector<UploadFigures>& runs) {
    if (runs.empty())
        return;
    std::vector<double> wall, cpu, faults;
    for (const UploadFigures& run : runs) {
        wall.push_back(run.wall);
        cpu.push_back(run.cpu);
        faults.push_back(run.faults);
    }
    const auto least = [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
    };
    const auto most = [](const std::vector<double>& v) {
        return *std::max_element(v.begin(), v.end());
    };
    std::printf("%s %-5s wall %.2f/%.2f/%.2f s, cpu %.2f/%.2f/%.2f s, page faults %.0f/%.0f/%.0f "
                "(min/median/max)\n",
                title, who, least(wall), MedianOf(wall), most(wall), least(cpu), MedianOf(cpu),
                most(cpu), least(faults), MedianOf(faults), most(faults));
}
