/*
 * Passes what the engine says to the user and to the listeners. failure() and news() each build a
 * Notice and hand it to tell(), which first shows it where its shown field asks and then emits
 * told, whatever that field holds. status() goes straight to the status line and emits no told.
 */
#include "Notifier.h"

#include "ShownText.h"

// There is no default label, so a compiler that checks enum switches can point out a new kind that
// has no word yet.
QString NoticeKindWord(Notice::Kind kind) {
    switch (kind) {
    case Notice::Kind::Armed:
        return QStringLiteral("armed");
    case Notice::Kind::Started:
        return QStringLiteral("started");
    case Notice::Kind::Recorded:
        return QStringLiteral("recorded");
    case Notice::Kind::Converted:
        return QStringLiteral("converted");
    case Notice::Kind::Uploaded:
        return QStringLiteral("uploaded");
    case Notice::Kind::Failed:
        return QStringLiteral("failed");
    case Notice::Kind::Retry:
        return QStringLiteral("retry");
    case Notice::Kind::Missed:
        return QStringLiteral("missed");
    case Notice::Kind::Warning:
        return QStringLiteral("warning");
    case Notice::Kind::Error:
        return QStringLiteral("error");
    case Notice::Kind::Info:
        break;
    }
    return QStringLiteral("info");
}

// The event names are the log's words, so a word changed in NoticeKindWord() changes here as well.
// Kinds such as Converted or Retry give an empty string.
QString NoticeCommandEvent(Notice::Kind kind) {
    switch (kind) {
    case Notice::Kind::Recorded:
    case Notice::Kind::Uploaded:
    case Notice::Kind::Failed:
    case Notice::Kind::Missed:
    case Notice::Kind::Warning:
        return NoticeKindWord(kind);
    case Notice::Kind::Error:
        return NoticeKindWord(Notice::Kind::Warning); // trouble that is no recording's stage
    default:
        return {};
    }
}

// The boxes must not be null, since tell() and boxes() use them unchecked.
Notifier::Notifier(std::unique_ptr<MessageBoxes> boxes, QObject* parent)
    : QObject(parent), boxes_(std::move(boxes)) {}

void Notifier::tell(const Notice& notice) {
    switch (notice.shown) {
    case Notice::Shown::ErrorBox:
        boxes_->showError(notice.message);
        break;
    case Notice::Shown::MessageBox:
        boxes_->showMessage(notice.message);
        break;
    case Notice::Shown::StatusLine:
        // Only the status line gets the cleaned text; told carries the message as it was given, so
        // a listener has to clean it for itself.
        emit statusChanged(VisibleText(notice.message));
        break;
    case Notice::Shown::LogOnly:
        break;
    }
    emit told(notice);
}

void Notifier::failure(const QString& text) {
    Notice notice;
    notice.kind = Notice::Kind::Error;
    notice.message = text;
    notice.shown = Notice::Shown::ErrorBox;
    tell(notice);
}

void Notifier::news(const QString& text) {
    Notice notice;
    notice.kind = Notice::Kind::Info;
    notice.message = text;
    notice.shown = Notice::Shown::MessageBox;
    tell(notice);
}

void Notifier::status(const QString& text) {
    // One line, whatever the server's words in it hold.
    emit statusChanged(VisibleText(text));
}
