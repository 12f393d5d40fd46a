#include "ProcessRunner.h"

#include <QFileInfo>

#include <QFile>
#include <QProcess>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

namespace {
const QString programEnd = QStringLiteral("\" -i \"");
const QString pathsBetween = QStringLiteral("\" \"");

// The command file's first line without its line end, or nothing when the
// file cannot be read.
std::optional<QString> readFirstLine(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray line = file.readLine();
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

// Runs in the child between fork and exec, so it uses system calls only.
// Every descriptor beyond stdin, stdout and stderr is marked close-on-exec
// rather than closed: QProcess still needs its own start-up pipe until exec.
void detachChild() {
    ::setsid();
#if defined(CLOSE_RANGE_CLOEXEC)
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    rlimit limit{};
    const rlim_t highest =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur
                                                                                   : 65536;
    for (rlim_t fd = 3; fd < highest; ++fd) {
        const int flags = ::fcntl(int(fd), F_GETFD);
        if (flags >= 0)
            ::fcntl(int(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

// Enough of the end of a converter's standard error for its last lines:
// FFmpeg says why it failed at the very end.
constexpr qsizetype kKeptWords = 8192;
constexpr int kWordLines = 3;
constexpr qsizetype kWordLineChars = 240;

// FFmpeg's running figures ("size=... time=... speed=...", and the sum of
// the streams at the end) say how far it got, not what went wrong.
bool IsFigures(const QByteArray& line) {
    return ((line.startsWith("size=") || line.startsWith("frame=")) && line.contains("time=")) ||
           (line.startsWith("video:") && line.contains("muxing overhead"));
}

QString LastWords(QByteArray said, bool cut) {
    if (cut || said.size() > kKeptWords) {
        said = said.right(kKeptWords);
        // The first line is but the end of one.
        if (const qsizetype lineEnd = said.indexOf('\n'); lineEnd >= 0)
            said.remove(0, lineEnd + 1);
    }
    QStringList lines;
    const QList<QByteArray> raw = said.split('\n');
    for (auto it = raw.crbegin(); it != raw.crend() && lines.size() < kWordLines; ++it) {
        // A carriage return starts the line anew, as on a terminal: of
        // FFmpeg's figures, rewritten in place, the last stands.
        QByteArray line;
        for (const QByteArray& part : it->split('\r'))
            if (!part.trimmed().isEmpty())
                line = part.trimmed();
        if (line.isEmpty() || IsFigures(line))
            continue;
        QString text = QString::fromUtf8(line);
        if (text.size() > kWordLineChars) {
            qsizetype keep = kWordLineChars;
            if (text.at(keep - 1).isHighSurrogate())
                --keep;
            text = text.left(keep) + u'\u2026';
        }
        lines.prepend(text);
    }
    return lines.join(QStringLiteral(" / "));
}

int exitCodeOf(const QProcess& process) {
    // On a crash QProcess reports the terminating signal's number as the code.
    if (process.exitStatus() == QProcess::CrashExit)
        return 128 + process.exitCode();
    return process.exitCode();
}
} // namespace

std::optional<ConverterCommand> ParseConverterLine(const QString& line) {
    if (line.size() < 2 || !line.startsWith(u'"') || !line.endsWith(u'"'))
        return std::nullopt;
    const qsizetype programStop = line.indexOf(programEnd, 1);
    if (programStop < 0)
        return std::nullopt;
    const qsizetype inputStart = programStop + programEnd.size();
    const qsizetype inputStop = line.indexOf(pathsBetween, inputStart);
    if (inputStop < 0)
        return std::nullopt;
    const qsizetype outputStart = inputStop + pathsBetween.size();
    const qsizetype outputStop = line.size() - 1;
    if (outputStop < outputStart)
        return std::nullopt;

    ConverterCommand command;
    command.program = line.mid(1, programStop - 1);
    command.arguments = {QStringLiteral("-i"), line.mid(inputStart, inputStop - inputStart),
                         line.mid(outputStart, outputStop - outputStart)};
    if (command.program.isEmpty())
        return std::nullopt;
    return command;
}

namespace {
// The converter named by the command file's first line, ready to start, or
// nothing when the file is unreadable or malformed, or the program is missing
// or not executable.
std::unique_ptr<QProcess> MakeConverterProcess(const QString& commandLine) {
    const std::optional<QString> line = readFirstLine(commandLine);
    if (!line)
        return nullptr;
    const std::optional<ConverterCommand> command = ParseConverterLine(*line);
    if (!command)
        return nullptr;
    // A converter that is not there is known without starting it; a failed
    // start costs Qt 6.4's QProcess a pipe that is never closed, and a
    // converter missing for months would use up the program's descriptors.
    if (!QFileInfo(command->program).isExecutable())
        return nullptr;
    auto process = std::make_unique<QProcess>();
    process->setProgram(command->program);
    process->setArguments(command->arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setChildProcessModifier(detachChild);
    return process;
}
} // namespace

ConverterRun::ConverterRun(QObject* parent)
    : QObject(parent) {}

ConverterRun::~ConverterRun() {
    kill();
}

bool ConverterRun::start(const QString& commandLine) {
    kill();
    said_.clear();
    saidCut_ = false;
    process_ = MakeConverterProcess(commandLine);
    if (!process_)
        return false;
    QProcess* process = process_.get();
    connect(process, &QProcess::readyReadStandardError, this, [this, process] { hear(*process); });
    connect(process, &QProcess::finished, this, [this, process] {
        if (process_.get() != process)
            return;
        hear(*process);
        const int code = exitCodeOf(*process);
        process_.release()->deleteLater();
        emit finished(code);
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || process_.get() != process)
            return;
        process_.release()->deleteLater();
        emit finished(-1);
    });
    process->start();
    return true;
}

bool ConverterRun::isRunning() const {
    return process_ != nullptr;
}

qint64 ConverterRun::pid() const {
    return process_ ? process_->processId() : 0;
}

bool EndLeftoverConverter(qint64 pid, const QString& outputPath) {
    if (pid <= 1 || outputPath.isEmpty())
        return false;
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false; // gone already
    // The arguments, NUL-separated; the converter line ends with the output.
    const QList<QByteArray> arguments = cmdline.readAll().split('\0');
    if (!arguments.contains(QFile::encodeName(outputPath)))
        return false;
    // A stopped converter takes no SIGTERM until it goes on; SIGKILL ends it
    // either way, and what it wrote is thrown away. The converter leads a
    // session of its own, so whatever it started goes with it.
    return ::kill(-pid_t(pid), SIGKILL) == 0 || ::kill(pid_t(pid), SIGKILL) == 0;
}

void ConverterRun::kill() {
    if (!process_)
        return;
    std::unique_ptr<QProcess> process = std::move(process_);
    process->disconnect(this);
    // The converter leads a session of its own: whatever it started (a
    // script's FFmpeg) ends with it, and writes no more.
    if (const qint64 pid = process->processId(); pid > 1)
        ::kill(-pid_t(pid), SIGKILL);
    process->kill();
    process->waitForFinished(1000); // a killed process ends at once
    hear(*process);                 // what it said before it was ended
}

void ConverterRun::hear(QProcess& process) {
    said_ += process.readAllStandardError();
    // A converter that talks without end costs a bounded buffer, trimmed
    // now and then rather than at every read.
    if (said_.size() > 2 * kKeptWords) {
        said_ = said_.right(kKeptWords);
        saidCut_ = true;
    }
}

QString ConverterRun::words() const {
    return LastWords(said_, saidCut_);
}

namespace {
// A /proc file's bytes: they report no size, so they are read to their end.
QByteArray ReadProcFile(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    QByteArray text;
    char chunk[1024];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return text;
        text.append(chunk, got);
    }
}

// The figure after `key` at the start of a line of a "key: value" file.
qint64 FieldOf(const QByteArray& text, const QByteArray& key) {
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith(key))
            continue;
        bool ok = false;
        const qint64 value = line.mid(key.size()).trimmed().toLongLong(&ok);
        return ok ? value : -1;
    }
    return -1;
}

// utime, stime, cutime and cstime of /proc/<pid>/stat, summed. The fields
// are counted from the last ')': the program's name before it may hold
// blanks and parentheses.
qint64 CpuTicksOf(const QByteArray& stat) {
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return -1;
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    constexpr int kFirst = 14 - 3; // utime, the 14th field; the state is the 3rd
    if (fields.size() < kFirst + 4)
        return -1;
    qint64 ticks = 0;
    for (int i = kFirst; i < kFirst + 4; ++i) {
        bool ok = false;
        ticks += fields[i].toLongLong(&ok);
        if (!ok)
            return -1;
    }
    return ticks;
}

// How far the process has read `input`: the positions of the descriptors it
// holds on that file (found by its inode, whatever name it was opened by).
qint64 InputPositionOf(const QByteArray& proc, const QString& input) {
    struct stat wanted {};
    if (::stat(QFile::encodeName(input).constData(), &wanted) != 0)
        return -1;
    DIR* fds = ::opendir((proc + "/fd").constData());
    if (!fds)
        return -1;
    const auto closeDir = qScopeGuard([fds] { ::closedir(fds); });
    qint64 position = -1;
    while (const dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat held {};
        if (::stat((proc + "/fd/" + entry->d_name).constData(), &held) != 0 ||
            held.st_dev != wanted.st_dev || held.st_ino != wanted.st_ino)
            continue;
        const qint64 at = FieldOf(ReadProcFile(proc + "/fdinfo/" + entry->d_name), "pos:");
        if (at >= 0)
            position = std::max<qint64>(position, 0) + at;
    }
    return position;
}
} // namespace

ConverterActivity ReadConverterActivity(qint64 pid, const QString& inputPath,
                                        const QString& outputPath) {
    ConverterActivity activity;
    activity.outputSize = QFileInfo(outputPath).size();
    if (pid <= 0)
        return activity;
    // Linux's view of the process; where /proc is missing, the output's size
    // is all there is to go by.
    const QByteArray proc = "/proc/" + QByteArray::number(pid);
    const QByteArray io = ReadProcFile(proc + "/io");
    activity.bytesRead = FieldOf(io, "rchar:");
    activity.bytesWritten = FieldOf(io, "wchar:");
    activity.cpuTicks = CpuTicksOf(ReadProcFile(proc + "/stat"));
    activity.inputPosition = InputPositionOf(proc, inputPath);
    return activity;
}
