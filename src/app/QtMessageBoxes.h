#pragma once

#include "MessageBoxes.h"

#include <QPointer>
#include <QSet>
#include <QWidget>

// The real boxes. Each is modal to the user but does not block the caller:
// the daily cycle must go on while a box waits, possibly for days, for
// somebody to read it. A text that is already on screen is not shown twice,
// so a failure that recurs does not stack up boxes.
class QtMessageBoxes final : public MessageBoxes {
public:
    explicit QtMessageBoxes(QWidget* parent)
        : parent_(parent) {}
    void showError(const QString& text) override;
    void showMessage(const QString& text) override;
    void showErrorAndWait(const QString& text) override;

private:
    void show(bool error, const QString& text);
    void showAndWait(bool error, const QString& text);
    QPointer<QWidget> parent_;
    QSet<QString> onScreen_;
    QObject lifetime_; // ends the boxes' callbacks into this object with it
};
