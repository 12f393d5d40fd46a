#pragma once

#include "Notice.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

class QProcess;
class QTimer;

// The user's own command (notifyCommand=), run for each recording's event so
// that they can send themselves mail, a chat message or a push. It is split
// into a program and its arguments as a shell would split words, but no shell
// ever runs it: a programme's name or a message can change nothing of what
// runs. The event travels in its environment:
//   TAVREL_EVENT      recorded, uploaded, failed, missed, warning
//   TAVREL_PROGRAMME  the programme's name
//   TAVREL_FILE       the recording's MP3, or its WAV while it has no MP3
//   TAVREL_MESSAGE    the words the user sees
// The name and the words as VisibleText gives them: one line, no control
// character.
// One runs at a time and the others wait their turn, so that a burst of
// events starts no crowd of processes; each is killed after its time limit.
// Nothing here waits: the tick and the recordings never wait for a command.
// What it prints, how it ended and a failure to start it go to the log
// (said, never told as notices: the command is not run for its own words).
class NotifyCommand : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultTimeLimitMs = 60 * 1000;
    // Events that wait beyond this many are dropped, and the log says so.
    static constexpr int kMaxWaiting = 50;

    explicit NotifyCommand(QObject* parent = nullptr);
    ~NotifyCommand() override;

    // An empty command runs nothing. A command that cannot be split (an
    // unclosed quote) is said in the log once, when it is set.
    void setCommand(const QString& command);
    void setTimeLimitMs(int ms) { timeLimitMs_ = ms; }

    // Splits a command line into program and arguments: blanks separate
    // words, double quotes keep blanks (and "" is one quote inside them).
    // Nothing when there is no program, a quote is not closed or a line breaks.
    static std::optional<QStringList> split(const QString& command);

    void hear(const Notice& notice);
    bool isIdle() const { return !process_ && waiting_.empty(); }

signals:
    // A line for the log: what the command printed, or how it went.
    void said(const QString& programme, const QString& text);
    void idle();

private:
    void startNext();
    void finish(const QString& outcome);
    void sayOutput();

    QStringList words_;
    int timeLimitMs_ = kDefaultTimeLimitMs;
    std::deque<Notice> waiting_;
    QProcess* process_ = nullptr;
    QTimer* limit_ = nullptr;
    Notice running_;
    QByteArray output_;
    bool dropsSaid_ = false;
};
