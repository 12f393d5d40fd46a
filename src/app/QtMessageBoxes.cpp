#include "QtMessageBoxes.h"

#include <QMessageBox>

void QtMessageBoxes::showError(const QString& text) {
    show(true, ErrorBoxText(text));
}

void QtMessageBoxes::showMessage(const QString& text) {
    show(false, text);
}

void QtMessageBoxes::show(bool error, const QString& text) {
    if (blocking_) {
        QMessageBox(error ? QMessageBox::Critical : QMessageBox::NoIcon, QStringLiteral("Tavrel"),
                    text, QMessageBox::Ok)
            .exec();
        return;
    }
    const QString key = (error ? u'E' : u'M') + text;
    if (onScreen_.contains(key))
        return;
    auto* box = new QMessageBox(error ? QMessageBox::Critical : QMessageBox::NoIcon,
                                QStringLiteral("Tavrel"), text, QMessageBox::Ok, parent_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    onScreen_.insert(key);
    // Once read and closed, the same text may be shown again.
    QObject::connect(box, &QDialog::finished, &lifetime_,
                     [this, key](int) { onScreen_.remove(key); });
    box->open();
}
