// What a long history costs the window: the time from making the window to
// its report rows showing the newest recordings, in a folder that holds many
// finished recordings (a record and an MP3 each), next to an empty folder;
// one step of the scroll bar; a step of the cycle that changes the history
// five times (as the start of a recording does), until the rows show it; the
// engine's history() by itself, which the window asks for once per such
// step; and the memory.
// Usage: bench_history [records]   (default 10000)
#include "MainForm.h"
#include "ProgramDir.h"
#include "RecordingStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// The bench is left alone: what a box would say goes to stderr.
class NoBoxes final : public MessageBoxes {
public:
    void showError(const QString& text) override {
        std::fprintf(stderr, "error box: %s\n", qPrintable(text));
    }
    void showMessage(const QString& text) override {
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
    }
};

void WriteFinished(const QString& programDir, int count) {
    RecordingStore store(programDir + RecordingStore::kFolderName + u'/');
    const QDateTime first(QDate(2000, 1, 1), QTime(6, 0));
    for (int day = 0; day < count; ++day) {
        const QDateTime start = first.addDays(day);
        RecordingRecord r;
        r.id = store.newId(start, 1 + day % 2);
        r.programme = 1 + day % 2;
        r.name = r.programme == 1 ? QStringLiteral("Morning News") : QStringLiteral("Evening");
        r.plannedStart = start;
        r.plannedEnd = start.addSecs(3620);
        r.startedAt = start;
        r.endedAt = start.addSecs(3620);
        r.mp3Name =
            start.toString(QStringLiteral("yyMMdd-HHmm-")) + r.name + QStringLiteral(".mp3");
        r.wavName = r.mp3Name.chopped(4) + QStringLiteral(".wav");
        r.stage = RecordingRecord::Stage::Uploaded;
        r.recordText = QStringLiteral("done");
        r.uploadText = QStringLiteral("done");
        // Written without the syncs: setting the folder up is not what is measured.
        if (day == 0) {
            store.save(r);
        } else {
            QFile file(store.folder() + r.id + QStringLiteral(".json"));
            if (file.open(QIODevice::WriteOnly))
                file.write(QJsonDocument(r.toJson()).toJson(QJsonDocument::Compact));
        }
        QFile mp3(programDir + r.mp3Name);
        if (mp3.open(QIODevice::WriteOnly))
            mp3.write("ID3");
    }
}

// A line of /proc/self/status in kB: VmHWM is the peak resident set.
long StatusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLong();
    return -1;
}

struct Figures {
    double shownMs;
    double scrollUs;
    double changeMs;
    double historyMs;
    qsizetype rows;
    QString upper;
};

Figures Measure(const QString& programDir) {
    MainFormServices services;
    services.boxes = std::make_unique<NoBoxes>();
    services.executablePath = programDir + QStringLiteral("tavrel");
    // No secret service to wait for: each run reads the password alike.
    services.secrets =
        std::make_unique<SecretStore>(QStringLiteral("Tavrel-bench"), std::chrono::seconds(2));
    Figures figures{};
    QElapsedTimer timer;
    timer.start();
    TForm1 form(std::move(services));
    figures.shownMs = timer.nsecsElapsed() / 1e6; // the rows are filled in the constructor
    figures.upper = form.File1DateEdit->text() + u' ' + form.File1EncodedEdit->text();

    // One step back; then a whole walk, for the mean of a step.
    const int steps = std::min(form.ScrollBar1->maximum(), 1000);
    timer.restart();
    for (int step = 1; step <= steps; ++step)
        form.ScrollBar1->setValue(step);
    figures.scrollUs = steps ? timer.nsecsElapsed() / 1e3 / steps : 0;

    timer.restart();
    for (int change = 0; change < 5; ++change)
        emit form.engine().historyChanged();
    QCoreApplication::processEvents();
    figures.changeMs = timer.nsecsElapsed() / 1e6;

    timer.restart();
    figures.rows = form.engine().history().size();
    figures.historyMs = timer.nsecsElapsed() / 1e6;
    form.engine().Shutdown();
    return figures;
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;

    QTemporaryDir empty;
    const Figures none = Measure(empty.path() + u'/');
    const long baseKb = StatusKb("VmHWM:");
    std::printf("empty folder: window shown in %.1f ms; peak RSS %ld kB\n", none.shownMs, baseKb);

    QTemporaryDir full;
    WriteFinished(full.path() + u'/', count);
    for (int run = 1; run <= 3; ++run) {
        const Figures f = Measure(full.path() + u'/');
        std::printf("%d recordings, run %d: rows shown %.1f ms after the window was begun "
                    "(upper row: %s); a scroll step %.1f us; five history changes in one "
                    "step shown in %.1f ms; the engine's history() alone %.1f ms (%lld rows)\n",
                    count, run, f.shownMs, qPrintable(f.upper), f.scrollUs, f.changeMs, f.historyMs,
                    qlonglong(f.rows));
    }
    std::printf("peak RSS with %d recordings loaded: %ld kB (%ld kB more than the empty "
                "folder's)\n",
                count, StatusKb("VmHWM:"), StatusKb("VmHWM:") - baseKb);
    return 0;
}
