#pragma once

#include <QString>

// The two kinds of box the program shows. The window shows every box through
// this, so tests can record the texts instead of clicking them away.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // The general error box: caption "Tavrel", error icon, one OK button.
    // `text` is shown as given; ErrorBoxText() applies the full-stop rule.
    virtual void showError(const QString& text) = 0;
    // A plain box: caption "Tavrel", the text and one OK button.
    virtual void showMessage(const QString& text) = 0;
    // The general error box, waiting for OK before it returns: for the end of
    // the run, when no event loop is left to show a box that does not wait.
    virtual void showErrorAndWait(const QString& text) { showError(text); }
};

// The text of the general error box: a full stop is appended when the text is
// not empty and its last character sorts after ".".
QString ErrorBoxText(const QString& text);
