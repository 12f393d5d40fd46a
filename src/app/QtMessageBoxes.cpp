#include "QtMessageBoxes.h"

#include "ShownText.h"

#include <QMessageBox>

namespace {

// The box keeps the lines its message was written in; within each line, what
// a server or a file put there shows as VisibleText, as in the log.
QString BoxText(const QString& text) {
    QStringList lines = text.split(u'\n');
    for (QString& line : lines)
        line = VisibleText(line);
    return lines.join(u'\n');
}

} // namespace

void QtMessageBoxes::showError(const QString& text) {
    show(true, BoxText(ErrorBoxText(text)));
}

void QtMessageBoxes::showMessage(const QString& text) {
    show(false, BoxText(text));
}

void QtMessageBoxes::showErrorAndWait(const QString& text) {
    showAndWait(true, BoxText(ErrorBoxText(text)));
}

namespace {

// The texts carry what servers, files and the system said: shown as written,
// never as markup whose links a click would open.
void ShowAsPlainText(QMessageBox& box) {
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
}

} // namespace

void QtMessageBoxes::showAndWait(bool error, const QString& text) {
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::NoIcon, QStringLiteral("Tavrel"),
                    text, QMessageBox::Ok);
    ShowAsPlainText(box);
    box.exec();
}

void QtMessageBoxes::show(bool error, const QString& text) {
    const QString key = (error ? u'E' : u'M') + text;
    if (onScreen_.contains(key))
        return;
    auto* box = new QMessageBox(error ? QMessageBox::Critical : QMessageBox::NoIcon,
                                QStringLiteral("Tavrel"), text, QMessageBox::Ok, parent_);
    ShowAsPlainText(*box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    onScreen_.insert(key);
    // Once read and closed, the same text may be shown again.
    QObject::connect(box, &QDialog::finished, &lifetime_,
                     [this, key](int) { onScreen_.remove(key); });
    box->open();
}
