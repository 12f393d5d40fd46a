#pragma once

#include <QString>
#include <exception>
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

// The text of a failure carried across an asynchronous boundary.
inline QString FailureText(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Failure& f) {
        return f.text();
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown failure");
    }
}

// Whether the failure is a T: for a handler that treats one kind apart,
// without rethrowing it and swallowing every other kind in an empty catch-all.
template <class T> bool FailureIs(const std::exception_ptr& failure) {
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const T&) {
        return true;
    } catch (...) {
        return false;
    }
}
