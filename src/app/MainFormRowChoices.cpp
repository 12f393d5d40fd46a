// Each row's days of the week and sound input: one small button per row that
// shows the days it records on and opens a menu of the seven days, of the
// inputs the sound server offers, and a test of the chosen input. The choices go to the engine at once and to
// the settings file with the next save, each key only when set.
#include "MainForm.h"

#include "InputTest.h"
#include "LevelMeter.h"
#include "PlainToolTip.h"
#include "ProgrammesWindow.h"
#include "ShownText.h"
#include "Weekdays.h"

#include <QActionGroup>
#include <QDialog>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>

namespace {
constexpr int kTestMeterFloorDbfs = -60;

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

// A menu closes when one of its items is triggered; ticking the days of a
// Saturday-only programme would take six openings. A click (or Return,
// Enter, Space) on a day toggles it here and the menu stays open.
class DaysStayOpen final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* menu = qobject_cast<QMenu*>(watched);
        if (!menu)
            return false;
        QAction* action = nullptr;
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton)
                action = menu->actionAt(mouse->position().toPoint());
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)
                action = menu->activeAction();
        }
        if (!action || !action->isEnabled() || !action->property(kDayProperty).toBool())
            return false;
        action->trigger();
        return true;
    }

public:
    static constexpr const char* kDayProperty = "tavrelDay";
};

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
        action->setProperty(DaysStayOpen::kDayProperty, true);
        connect(action, &QAction::triggered, this,
                [this, programme, action] { RunHandler([&] { dayToggled(programme, action); }); });
        row.days[size_t(day - 1)] = action;
    }
    menu->installEventFilter(new DaysStayOpen(menu));
    menu->addSeparator();
    row.inputMenu = menu->addMenu(QStringLiteral("Sound input"));
    row.inputMenu->setObjectName(QStringLiteral("P%1InputMenu").arg(programme));
    row.inputGroup = new QActionGroup(row.inputMenu);
    // The inputs come and go (a USB tuner plugged in): asked for each time.
    connect(row.inputMenu, &QMenu::aboutToShow, this,
            [this, programme] { RunHandler([&] { askForInputs(programme); }); });
    QAction* test = menu->addAction(QStringLiteral("Test input"));
    test->setObjectName(QStringLiteral("P%1TestInput").arg(programme));
    connect(test, &QAction::triggered, this,
            [this, programme] { RunHandler([&] { testInput(programme); }); });
    button->setMenu(menu);
    row.button = button;
    fillInputMenu(programme, std::nullopt, false);
    return button;
}

// The chosen input's level for a few seconds of audio, in a window of its
// own; nothing is recorded or played. Closing it ends the test.
QDialog* TForm1::testInput(int programme) {
    const RowChoices& row = rowChoices(programme);
    auto* window = new QDialog(this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(QStringLiteral("InputTestWindow"));
    window->setWindowTitle(QStringLiteral("Tavrel"));
    auto* layout = new QHBoxLayout(window);
    auto* meter = new LevelMeter(window);
    meter->setObjectName(QStringLiteral("InputTestMeter"));
    meter->setRange(kTestMeterFloorDbfs, 0);
    meter->setValue(kTestMeterFloorDbfs);
    meter->setFixedSize(12, 60);
    auto* words = new QLabel(window);
    words->setObjectName(QStringLiteral("InputTestWords"));
    words->setTextFormat(Qt::PlainText);
    words->setWordWrap(true);
    words->setMinimumWidth(260);
    const QString name = row.input.isEmpty() ? QStringLiteral("the default input")
                                             : VisibleText(row.inputDescription.isEmpty()
                                                               ? row.input
                                                               : row.inputDescription);
    words->setText(QStringLiteral("Listening to %1 for %2 seconds; nothing is recorded or "
                                  "played.")
                       .arg(name)
                       .arg(InputTest::kSeconds));
    layout->addWidget(meter);
    layout->addWidget(words, 1);
    auto* test = new InputTest(captureBackend_, row.input, window);
    connect(test, &InputTest::level, meter, [meter](double dbfs) {
        meter->setValue(std::clamp(int(std::lround(dbfs)), kTestMeterFloorDbfs, 0));
    });
    connect(test, &InputTest::finished, words,
            [words, name](double, const QString& verdict) {
                words->setText(QStringLiteral("%1: %2").arg(name, verdict));
            });
    connect(test, &InputTest::failed, words, [words, name](const QString& why) {
        words->setText(QStringLiteral("%1 cannot be listened to: %2").arg(name, VisibleText(why)));
    });
    window->show();
    test->start();
    return window;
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
    if (programmesWindow_ && programmesWindow_->isVisible())
        programmesWindow_->refreshSoon();
}
