/*
 * Passes failures and news to the boxes it owns, and status texts to whatever is connected to
 * statusChanged.
 */
#include "Notifier.h"

Notifier::Notifier(std::unique_ptr<MessageBoxes> boxes, QObject* parent)
    : QObject(parent), boxes_(std::move(boxes)) {}

void Notifier::failure(const QString& text) {
    boxes_->showError(text);
}

void Notifier::news(const QString& text) {
    boxes_->showMessage(text);
}

void Notifier::status(const QString& text) {
    emit statusChanged(text);
}
