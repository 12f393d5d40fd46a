#pragma once

#include <QString>
#include <stdexcept>

// A failure that a handler lets go and the general error box shows to the user.
// Layers derive their own kinds so that a caller can tell, say, a refusal by the
// server from a lost connection; the text is what the user reads.
class Failure : public std::runtime_error {
public:
    explicit Failure(const QString& text)
        : std::runtime_error(text.toStdString())
        , text_(text) {}
    const QString& text() const { return text_; }

private:
    QString text_;
};
