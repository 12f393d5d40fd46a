#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

class QProcess;

// The process runner reads a command file and starts the converter it names,
// directly and without any shell, so no character of a file name is ever
// interpreted as shell syntax.
//
// Only the first line is run, and only when it has the converter line's shape:
//
//     "<program>" -i "<input>" "<output>"
//
// The program runs up to the first `" -i "`, the input up to the next `" "`,
// and the output is the rest of the line inside its final double quote. Thus
// the output name (taken from the programme name) may hold double quotes, blanks
// or any other character; the program and input paths must not hold those two
// separators. Any other line is refused. The following line, "EXIT", ends the
// file; nothing after the first line is ever run.

struct ConverterCommand {
    QString program;
    QStringList arguments; // "-i", input, output
};

// The command of one converter line (without its line end), or nothing when
// the line does not have the shape above.
std::optional<ConverterCommand> ParseConverterLine(const QString& line);

// One run of the converter named by a command file's first line. start()
// returns at once; the run goes on while the caller's event loop does, and
// finished() reports its end with the program's exit code. A program killed
// by a signal gives 128 plus the signal's number, as a shell reports it; -1
// means the program could not be started after all (it is there and
// executable, but the system would not run it). A run that is killed, or
// destroyed before its end, reports nothing.
//
// The program gets this process's environment and current directory, stdin
// from the null device, its standard output discarded, its standard error
// kept (see words()), none of our open file descriptors and a session of its
// own (so a terminal's Ctrl+C or hang-up does not reach it).
class ConverterRun : public QObject {
    Q_OBJECT
public:
    explicit ConverterRun(QObject* parent = nullptr);
    ~ConverterRun() override;

    // Reads the command file `commandLine` names and starts its converter,
    // after killing a run still under way. False, with nothing started and nothing to be reported, when the
    // command file is unreadable or malformed, or the program is missing or
    // not executable.
    bool start(const QString& commandLine);
    bool isRunning() const;
    // The converter's process id while it runs; 0 otherwise.
    qint64 pid() const;
    // Ends the converter at once; its half-written output is the caller's
    // to throw away.
    void kill();
    // The last few lines the converter wrote to its standard error, those
    // that say something (FFmpeg's running figures left out), each cut in
    // length, as one line of text; kept after the run ends, until the next.
    QString words() const;

signals:
    void finished(int exitCode);

private:
    void hear(QProcess& process);

    std::unique_ptr<QProcess> process_;
    QByteArray said_;      // the end of its standard error
    bool saidCut_ = false; // said_ begins inside a line
};

// What a converter has done so far, as far as the system tells: the bytes
// it read and wrote, its CPU time (and that of its ended children), how far
// it has read its input and how large its output is. A figure the system
// does not give stays -1; without /proc only the output's size is known.
// Two readings differ when it did something between them.
struct ConverterActivity {
    qint64 bytesRead = -1;
    qint64 bytesWritten = -1;
    qint64 cpuTicks = -1;
    qint64 inputPosition = -1; // -1 also while it holds the input not open
    qint64 outputSize = -1;
    bool operator==(const ConverterActivity&) const = default;
};
ConverterActivity ReadConverterActivity(qint64 pid, const QString& inputPath,
                                        const QString& outputPath);

// A converter that a run before this one started may outlive it (the program
// was killed, the converter was not). Ends process `pid` when, and only when,
// it still runs and writes `outputPath` (its command line names that file as
// its output): a process id may have been given to another program since.
// True when such a converter was found and ended.
bool EndLeftoverConverter(qint64 pid, const QString& outputPath);
