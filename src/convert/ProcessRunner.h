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

// Runs the first line of the command file `commandLine` names and waits for it
// to end. Returns the program's exit code; a program killed by a signal gives
// 128 plus the signal's number, as a shell reports it. Returns -1 when nothing
// could be started: the command file is unreadable or malformed, or the program
// is missing or not executable.
//
// The program gets this process's environment and current directory, stdin
// from the null device, its output discarded, none of our open file
// descriptors and a session of its own (so a terminal's Ctrl+C or hang-up does
// not reach it).
//
// While waiting, the calling thread's event loop keeps running: timer ticks,
// clicks and repaints are handled at once, for a conversion of any length. The
// caller must therefore guard against re-entry itself; the main window sets a
// state whose tick does nothing before calling. A request to quit the
// application during the wait is honoured only after the program has ended.
int RunAndWait(const QString& commandLine);

// The same converter run without waiting: start() returns at once, and
// finished() reports the exit code as RunAndWait returns it (-1 when the
// program could not be started after all). A run that is killed or whose
// owner is destroyed reports nothing.
class ConverterRun : public QObject {
    Q_OBJECT
public:
    explicit ConverterRun(QObject* parent = nullptr);
    ~ConverterRun() override;

    // False, with nothing started, when RunAndWait would return -1 before
    // starting anything.
    bool start(const QString& commandLine);
    bool isRunning() const;
    // Ends the converter at once; its half-written output is the caller's
    // to throw away.
    void kill();

signals:
    void finished(int exitCode);

private:
    std::unique_ptr<QProcess> process_;
};
