/*
 * Shows the event log in a dialog and keeps it current. The constructor reads the whole log into
 * all_, and the list is always derived from that: fill() rebuilds it when the programme choice
 * changes, while add() puts a single new line on top of both. passes() decides for both paths
 * which lines show, so they cannot disagree. Copying reads the list, not all_, and so follows the
 * filter.
 */
#include "LogView.h"

#include "PlainToolTip.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

LogView::LogView(EventLog& log, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Tavrel Log"));
    resize(720, 420);
    programmes_ = new QComboBox(this);
    programmes_->addItem(QStringLiteral("All programmes"));
    list_ = new QListWidget(this);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setUniformItemSizes(true); // months of lines stay quick to show
    auto* copyButton = new QPushButton(QStringLiteral("Copy"), this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(copyButton, QDialogButtonBox::ActionRole);
    auto* filter = new QHBoxLayout;
    filter->addWidget(new QLabel(QStringLiteral("Programme:"), this));
    filter->addWidget(programmes_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filter);
    layout->addWidget(list_, 1);
    layout->addWidget(new QLabel(QStringLiteral("The log file: %1").arg(log.path()), this));
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(copyButton, &QPushButton::clicked, this, &LogView::copy);
    auto* copyKey = new QShortcut(QKeySequence::Copy, list_);
    connect(copyKey, &QShortcut::activated, this, &LogView::copy);
    connect(programmes_, &QComboBox::currentIndexChanged, this, &LogView::fill);
    connect(&log, &EventLog::appended, this, &LogView::add);

    all_ = log.read();
    // Runs from the oldest line to the newest, so programmes are offered in the order they first
    // appeared, as add() goes on doing. With lines C, A, B, newest first, the choices become B, A,
    // C.
    for (auto it = all_.crbegin(); it != all_.crend(); ++it)
        offerProgramme(it->programme);
    // Adding choices leaves the current index at 0 and so does not trigger fill(); the first
    // filling needs this call.
    fill();
}

// Index 0 is the entry for all programmes. Lines without a programme show only there, as
// offerProgramme() never offers an empty name.
bool LogView::passes(const LogLine& line) const {
    return programmes_->currentIndex() <= 0 || line.programme == programmes_->currentText();
}

void LogView::offerProgramme(const QString& programme) {
    if (!programme.isEmpty() && programmes_->findText(programme, Qt::MatchExactly) < 0)
        programmes_->addItem(programme);
}

// Clearing the list also drops the user's selection.
void LogView::fill() {
    list_->clear();
    QStringList texts;
    for (const LogLine& line : std::as_const(all_))
        if (passes(line))
            texts << line.text();
    list_->addItems(texts);
    setToolTips(0, list_->count());
}

// A line too long for the view shows whole when the pointer rests on it.
void LogView::setToolTips(int first, int end) {
    for (int row = first; row < end; ++row)
        list_->item(row)->setToolTip(PlainToolTip(list_->item(row)->text()));
}

void LogView::add(const LogLine& line) {
    // The line is kept even when the filter hides it, so that a later fill() finds it.
    all_.prepend(line);
    offerProgramme(line.programme);
    if (passes(line)) {
        list_->insertItem(0, line.text());
        setToolTips(0, 1);
    }
}

QStringList LogView::shownLines() const {
    QStringList texts;
    for (int row = 0; row < list_->count(); ++row)
        texts << list_->item(row)->text();
    return texts;
}

void LogView::copy() const {
    QStringList texts;
    // Going by row keeps the copied lines in the order shown, whatever order they were selected
    // in.
    for (int row = 0; row < list_->count(); ++row)
        if (list_->item(row)->isSelected())
            texts << list_->item(row)->text();
    if (texts.isEmpty())
        texts = shownLines();
    // Every line ends in a newline, the last one included: "a" and "b" give "a\nb\n".
    QApplication::clipboard()->setText(texts.join(u'\n') + u'\n');
}
