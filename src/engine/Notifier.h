#pragma once

#include "MessageBoxes.h"
#include "Notice.h"

#include <QObject>
#include <QString>
#include <memory>

// How the engine tells the user what happened: a failure in the error box,
// news in the message box, progress and retries on the status line. Every
// word the engine says goes through here, and each becomes a Notice that the
// listeners hear (told): the log, the desktop notices, the user's command.
// Another way to reach a user who is not at the screen is one more listener,
// not a change all over the engine.
class Notifier : public QObject {
    Q_OBJECT
public:
    explicit Notifier(std::unique_ptr<MessageBoxes> boxes, QObject* parent = nullptr);

    // Shows the notice where its `shown` says and hands it to the listeners.
    void tell(const Notice& notice);

    // Something failed: shown once, and the cycle goes on without waiting.
    void failure(const QString& text);
    // Something the user should know that is no failure.
    void news(const QString& text);
    // The status line: what an upload or a retry is doing. Not a notice:
    // the FTP conversation would drown the log.
    void status(const QString& text);

    MessageBoxes& boxes() const { return *boxes_; }

signals:
    void statusChanged(const QString& text);
    void told(const Notice& notice);

private:
    std::unique_ptr<MessageBoxes> boxes_;
};
