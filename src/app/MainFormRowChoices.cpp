// Each row's days of the week and sound input: one small button per row that
// shows the days it records on and opens a menu of the seven days and of the
// inputs the sound server offers. The choices go to the engine at once and to
// the settings file with the next save, each key only when set.
#include "MainForm.h"

#include "PlainToolTip.h"
#include "Weekdays.h"

#include <QActionGroup>
#include <QFutureWatcher>
#include <QMenu>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const char* const kDayNames[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                 "Friday", "Saturday", "Sunday"};

// What the button shows: "Daily", or a letter for each day it records and a
// dot for each it does not ("MTWTF··").
QString DaysButtonText(const Weekdays& days) {
    if (days.isEveryDay())
        return QStringLiteral("Daily");
    QString text;
    for (int day = 1; day <= 7; ++day)
        text += days.has(day) ? QLatin1Char("MTWTFSS"[day - 1]) : QChar(0x00B7);
    return text;
}

QString InputText(const SoundInput& input) {
    return input.monitor ? QStringLiteral("%1 (monitor of an output)").arg(input.description)
                         : input.description;
}

} // namespace

QToolButton* TForm1::buildRowChoices(QWidget* post, int programme, const QRect& geometry) {
    RowChoices& row = rowChoices(programme);
    auto* button = new QToolButton(post);
    button->setObjectName(QStringLiteral("P%1ChoicesButton").arg(programme));
    button->setGeometry(geometry);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    auto* menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("P%1ChoicesMenu").arg(programme));
    for (int day = 1; day <= 7; ++day) {
        QAction* action = menu->addAction(QString::fromLatin1(kDayNames[day - 1]));
        action->setObjectName(QStringLiteral("P%1Day%2").arg(programme).arg(day));
        action->setCheckable(true);
        action->setChecked(true);
        connect(action, &QAction::triggered, this,
                [this, programme, action] { RunHandler([&] { dayToggled(programme, action); }); });
        row.days[size_t(day - 1)] = action;
    }
    menu->addSeparator();
    row.inputMenu = menu->addMenu(QStringLiteral("Sound input"));
    row.inputMenu->setObjectName(QStringLiteral("P%1InputMenu").arg(programme));
    row.inputGroup = new QActionGroup(row.inputMenu);
    // The inputs come and go (a USB tuner plugged in): asked for each time.
    connect(row.inputMenu, &QMenu::aboutToShow, this,
            [this, programme] { RunHandler([&] { askForInputs(programme); }); });
    button->setMenu(menu);
    row.button = button;
    fillInputMenu(programme, std::nullopt, false);
    return button;
}

void TForm1::loadRowChoices(int programme, const QString& weekdays, const QString& input) {
    RowChoices& row = rowChoices(programme);
    row.weekdays = weekdays;
    row.input = input;
    row.inputDescription.clear();
    const Weekdays days = WeekdaysFromStored(weekdays);
    for (int day = 1; day <= 7; ++day)
        row.days[size_t(day - 1)]->setChecked(days.has(day));
    fillInputMenu(programme, std::nullopt, false);
}

void TForm1::dayToggled(int programme, QAction* toggled) {
    RowChoices& row = rowChoices(programme);
    quint8 bits = 0;
    for (int day = 1; day <= 7; ++day)
        if (row.days[size_t(day - 1)]->isChecked())
            bits |= quint8(1u << (day - 1));
    // A programme is recorded on one day at least: the last day stays ticked.
    if (bits == 0) {
        toggled->setChecked(true);
        return;
    }
    const Weekdays days = Weekdays::fromBits(bits);
    row.weekdays = days.text();
    engine_->setWeekdays(programme, days);
    if (programme == 2)
        row2Touched();
    showRowChoices(programme);
}

void TForm1::inputPicked(int programme, const QString& input, const QString& description) {
    RowChoices& row = rowChoices(programme);
    row.input = input;
    row.inputDescription = description;
    engine_->setInput(programme, input);
    if (programme == 2)
        row2Touched();
    showRowChoices(programme);
}

// The sound server may take its time: the menu shows what it has and is
// filled in once the server has answered.
void TForm1::askForInputs(int programme) {
    RowChoices& row = rowChoices(programme);
    if (row.inputMenu->property("asking").toBool())
        return;
    row.inputMenu->setProperty("asking", true);
    auto* watcher = new QFutureWatcher<std::optional<QList<SoundInput>>>(row.inputMenu);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, programme, watcher] {
        watcher->deleteLater();
        rowChoices(programme).inputMenu->setProperty("asking", false);
        RunHandler([&] { fillInputMenu(programme, watcher->result()); });
    });
    watcher->setFuture(
        QtConcurrent::run([backend = captureBackend_] { return backend->inputs(); }));
}

// "Default input" first, then the inputs by their descriptions, monitors of
// outputs last (the server lists them so). An input the row names that the
// server does not offer now stays in the menu, marked, so that choosing
// another is the user's doing, never the menu's.
void TForm1::fillInputMenu(int programme, const std::optional<QList<SoundInput>>& inputs,
                           bool asked) {
    RowChoices& row = rowChoices(programme);
    QMenu* menu = row.inputMenu;
    menu->clear();
    for (QAction* old : row.inputGroup->actions())
        row.inputGroup->removeAction(old);
    const auto add = [&](const QString& text, const QString& input, const QString& description) {
        QAction* action = menu->addAction(text);
        action->setCheckable(true);
        action->setChecked(input == row.input);
        action->setData(input);
        action->setObjectName(input.isEmpty() ? QStringLiteral("P%1DefaultInput").arg(programme)
                                              : QStringLiteral("P%1Input:%2").arg(programme).arg(input));
        row.inputGroup->addAction(action);
        connect(action, &QAction::triggered, this, [this, programme, input, description] {
            RunHandler([&] { inputPicked(programme, input, description); });
        });
    };
    add(QStringLiteral("Default input"), QString(), QString());
    menu->addSeparator();
    bool namedIsThere = row.input.isEmpty();
    if (inputs) {
        for (const SoundInput& input : *inputs) {
            add(InputText(input), input.name, InputText(input));
            if (input.name == row.input) {
                namedIsThere = true;
                row.inputDescription = InputText(input);
            }
        }
    }
    if (!namedIsThere)
        add(QStringLiteral("%1 (not there now)").arg(row.inputDescription.isEmpty()
                                                         ? row.input
                                                         : row.inputDescription),
            row.input, row.inputDescription);
    if (!asked)
        menu->addAction(QStringLiteral("Looking for inputs…"))->setEnabled(false);
    else if (!inputs)
        menu->addAction(QStringLiteral("The sound server does not answer"))->setEnabled(false);
    else if (inputs->isEmpty())
        menu->addAction(QStringLiteral("The sound server has no inputs"))->setEnabled(false);
    showRowChoices(programme);
}

void TForm1::showRowChoices(int programme) {
    RowChoices& row = rowChoices(programme);
    const Weekdays days = WeekdaysFromStored(row.weekdays);
    row.button->setText(DaysButtonText(days));
    const QString input = row.input.isEmpty() ? QStringLiteral("the default input")
                          : row.inputDescription.isEmpty() ? row.input
                                                            : row.inputDescription;
    row.button->setToolTip(
        PlainToolTip(QStringLiteral("Recorded %1 from %2").arg(days.shortText(), input)));
}
