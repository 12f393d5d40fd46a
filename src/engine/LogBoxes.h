#pragma once

#include "MessageBoxes.h"
#include "ShownText.h"

#include <QDateTime>
#include <cstdio>

// The boxes of a run with no window: each text is one time-stamped line on
// standard error (the journal keeps it), and nothing ever waits for an answer.
class LogBoxes final : public MessageBoxes {
public:
    void showError(const QString& text) override { log("error", ErrorBoxText(text)); }
    void showMessage(const QString& text) override { log("notice", text); }
    // One line for what happens in the cycle: state changes, stage results.
    // What a server or a file put into the text can neither start a line of
    // its own nor reach the terminal that shows the journal.
    static void log(const char* kind, const QString& text) {
        const QString line = QDateTime::currentDateTime().toString(Qt::ISODate) + u' ' +
                             QLatin1String(kind) + QStringLiteral(": ") + VisibleText(text);
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    }
};
