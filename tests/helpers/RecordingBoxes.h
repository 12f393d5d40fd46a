#pragma once

#include "MessageBoxes.h"

#include <QStringList>

// Message boxes for tests: each box is answered at once and its text kept.
class RecordingBoxes final : public MessageBoxes {
public:
    void showError(const QString& text) override { errors << ErrorBoxText(text); }
    void showMessage(const QString& text) override { messages << text; }
    QStringList errors;
    QStringList messages;
};
