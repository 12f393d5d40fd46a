#pragma once

#include "MessageBoxes.h"

#include <QObject>
#include <QString>
#include <memory>

// How the engine tells the user what happened: a failure in the error box,
// news in the message box, progress and retries on the status line. Every
// word the engine says goes through here, so that another way to reach a user
// who is not at the screen (a desktop notice, a command of theirs, a log) is
// one more listener, not a change all over the engine.
class Notifier : public QObject {
    Q_OBJECT
public:
    explicit Notifier(std::unique_ptr<MessageBoxes> boxes, QObject* parent = nullptr);

    // Something failed: shown once, and the cycle goes on without waiting.
    void failure(const QString& text);
    // Something the user should know that is no failure.
    void news(const QString& text);
    // The status line: what an upload or a retry is doing.
    void status(const QString& text);

    MessageBoxes& boxes() const { return *boxes_; }

signals:
    void statusChanged(const QString& text);

private:
    std::unique_ptr<MessageBoxes> boxes_;
};
