// The Programmes window: the programmes as one list, each line what a
// programme records, when it records next and how its last recording went.
#include "ProgrammesWindow.h"

#include "Clock.h"
#include "EngineConfig.h"
#include "Failure.h"
#include "PlainToolTip.h"
#include "PostCheck.h"
#include "ProgrammeEditor.h"
#include "ProgrammeSchedule.h"
#include "ShownText.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

namespace {

// Shows the host's programmes as rows of a tree and turns clicks into edited copies of the whole
// list. Data runs in a circle: refresh reads the host into list_ and fills the rows, a handler
// changes a copy of list_, and apply hands that copy to the host and refreshes again, so list_ is
// never edited in place. Rows and list_ keep the same order, which lets a row's index serve as an
// index into list_. Programme 1 is treated throughout as on and not removable, and editing is
// refused while monitoring runs.
PostTexts PostOf(const ProgrammeRowSettings& p) {
    return {p.StartDate, p.StartTime, p.LengthHour, p.LengthMin};
}

// Enough of the history for the last outcome of every programme that
// recorded lately; reading further back would cost a folder of years.
constexpr int kRecentRecordings = 500;

const QString kAlwaysOn =
    QStringLiteral("Programme 1 is the first row of the post: it is always on and cannot be "
                   "removed.");

} // namespace

QString ProgrammeDaysText(const ProgrammeRowSettings& programme) {
    return WeekdaysFromStored(programme.Weekdays).shortText();
}

// The text is cut after its second character only once PostProblems finds nothing wrong, so "0730"
// shows as "07:30". With any problem in the post, even one outside the time, the stored text is
// shown as it stands.
QString ProgrammeTimeText(const ProgrammeRowSettings& programme) {
    if (!PostProblems(PostOf(programme)).isEmpty())
        return VisibleText(programme.StartTime);
    return programme.StartTime.left(2) + u':' + programme.StartTime.mid(2);
}

QString ProgrammeLengthText(const ProgrammeRowSettings& programme) {
    if (!PostProblems(PostOf(programme)).isEmpty())
        return VisibleText(programme.LengthHour + u' ' + programme.LengthMin);
    // The numbers are read before they are printed, so a stored "01" and "05" show as "1 h 05
    // min": the hours lose a leading zero, the minutes are padded to two digits.
    return QStringLiteral("%1 h %2 min")
        .arg(programme.LengthHour.toInt())
        .arg(programme.LengthMin.toInt(), 2, 10, QLatin1Char('0'));
}

std::optional<QDateTime> NextProgrammeStart(const ProgrammeRowSettings& programme,
                                            const QDateTime& now) {
    const PostTexts post = PostOf(programme);
    // Programme 1 counts as on whatever its Active field says. Texts with problems end here too,
    // so the schedule is only asked about a post that passed the check.
    if (!(programme.Active || programme.Number == 1) || !PostProblems(post).isEmpty())
        return std::nullopt;
    ProgrammeSchedule schedule;
    schedule.setWeekdays(WeekdaysFromStored(programme.Weekdays));
    // The programme's own start, without the margin its recording begins with.
    const TDateTime next = schedule.nextStart(post, {0, 0}, DateTimeFromLocal(now));
    // A zero from the schedule is taken as no coming start and must not be decoded into a date.
    if (next == 0)
        return std::nullopt;
    const DecodedDateTime at = DecodeDateTime(next);
    return QDateTime(at.date, at.time);
}

// Gaps are filled before the numbering grows: with 1, 2 and 4 in use the result is 3, with 1, 2
// and 3 it is 4. The search starts at 2 even when no programme has number 1.
int UnusedProgrammeNumber(const std::vector<ProgrammeRowSettings>& programmes) {
    std::set<int> used;
    for (const ProgrammeRowSettings& p : programmes)
        used.insert(p.Number);
    int number = 2;
    while (used.count(number))
        ++number;
    return number;
}

ProgrammesWindow::ProgrammesWindow(ProgrammesHost& host, QWidget* parent)
    : QDialog(parent)
    , host_(host) {
    setObjectName(QStringLiteral("ProgrammesWindow"));
    setWindowTitle(QStringLiteral("Programmes"));
    auto* layout = new QVBoxLayout(this);
    List = new QTreeWidget(this);
    List->setObjectName(QStringLiteral("ProgrammesList"));
    List->setRootIsDecorated(false);
    List->setUniformRowHeights(true);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    List->setColumnCount(ColumnCount);
    List->setHeaderLabels({QStringLiteral("On"), QStringLiteral("Name"), QStringLiteral("Days"),
                           QStringLiteral("Time"), QStringLiteral("Length"),
                           QStringLiteral("Input"), QStringLiteral("Server"),
                           QStringLiteral("Next recording"), QStringLiteral("Last recording")});
    List->header()->setStretchLastSection(true);
    layout->addWidget(List, 1);

    LockedLabel =
        new QLabel(QStringLiteral("Monitoring runs: stop it to change the programmes."), this);
    LockedLabel->setObjectName(QStringLiteral("LockedLabel"));
    LockedLabel->hide();
    layout->addWidget(LockedLabel);

    auto* buttons = new QHBoxLayout;
    const auto button = [&](const char* name, const QString& text,
                            void (ProgrammesWindow::*clicked)()) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        // In a dialog, push buttons are auto-default unless told otherwise, and Enter in the list
        // could then press one of them, Remove included.
        b->setAutoDefault(false);
        connect(b, &QPushButton::clicked, this, clicked);
        buttons->addWidget(b);
        return b;
    };
    AddButton = button("AddButton", QStringLiteral("Add…"), &ProgrammesWindow::addClicked);
    EditButton = button("EditButton", QStringLiteral("Edit…"), &ProgrammesWindow::editClicked);
    DuplicateButton = button("DuplicateButton", QStringLiteral("Duplicate…"),
                             &ProgrammesWindow::duplicateClicked);
    RemoveButton =
        button("RemoveButton", QStringLiteral("Remove"), &ProgrammesWindow::removeClicked);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    connect(List, &QTreeWidget::itemSelectionChanged, this, &ProgrammesWindow::showButtons);
    // A double click reaches editClicked even while the Edit button is disabled, so that method
    // has to check the selection and the monitoring itself.
    connect(List, &QTreeWidget::itemDoubleClicked, this, [this] { editClicked(); });
    // Handled once the view is done with the item: the list is filled anew.
    connect(List, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        // itemChanged also fires for every text, tooltip and check mark that refresh writes.
        // Without filling_, filling the list would look like the user switching programmes on and
        // off.
        if (column != NumberColumn || filling_)
            return;
        // Number and state are read out now and captured by value: a refresh may delete the item
        // before the queued call runs.
        const int number = item->data(NumberColumn, Qt::UserRole).toInt();
        const bool on = item->checkState(NumberColumn) == Qt::Checked;
        QMetaObject::invokeMethod(
            this, [this, number, on] { activeToggled(number, on); }, Qt::QueuedConnection);
    });
    refreshDue_ = new QTimer(this);
    refreshDue_->setSingleShot(true);
    // With a zero interval the timer fires once the event loop is reached again. Starting it while
    // it is pending only restarts it, so several refreshSoon calls end in one refresh.
    refreshDue_->setInterval(0);
    connect(refreshDue_, &QTimer::timeout, this, &ProgrammesWindow::refresh);
    resize(900, 260);
    refresh();
}

void ProgrammesWindow::refreshSoon() {
    refreshDue_->start();
}

// Programmes, outcomes and the lock may have changed while the window was hidden, so it is filled
// again each time it is shown.
void ProgrammesWindow::showEvent(QShowEvent* event) {
    refresh();
    QDialog::showEvent(event);
}

void ProgrammesWindow::refresh() {
    // This read covers what a pending refreshSoon was waiting for, so the timer need not fire as
    // well.
    refreshDue_->stop();
    const std::optional<size_t> wasSelected = selected();
    // The selection is remembered by number, since an index may point to another programme after
    // the reload. This must come before list_ is replaced, because selected() refers to the old
    // rows and the old list. With nothing selected, programme 1 is chosen.
    const int selectedNumber = wasSelected ? list_.Programmes[*wasSelected].Number : 1;
    list_ = host_.programmes();
    const QDateTime now = host_.now();
    const QList<HistoryRow> recent = host_.recentRecordings(kRecentRecordings);
    const bool locked = host_.isMonitoring();

    filling_ = true;
    List->clear();
    for (const ProgrammeRowSettings& p : list_.Programmes) {
        auto* item = new QTreeWidgetItem(List);
        item->setData(NumberColumn, Qt::UserRole, p.Number);
        item->setText(NumberColumn, QString::number(p.Number));
        const bool first = p.Number == 1;
        Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
        // Without the checkable flag the box is still drawn with its state but ignores clicks;
        // this holds programme 1 on and freezes every box during monitoring.
        if (!first && !locked)
            flags |= Qt::ItemIsUserCheckable;
        item->setFlags(flags);
        item->setCheckState(NumberColumn, first || p.Active ? Qt::Checked : Qt::Unchecked);
        item->setToolTip(NumberColumn, first ? PlainToolTip(kAlwaysOn) : QString());
        item->setText(NameColumn, VisibleText(p.Session.Name));
        item->setText(DaysColumn, ProgrammeDaysText(p));
        item->setText(TimeColumn, ProgrammeTimeText(p));
        item->setText(LengthColumn, ProgrammeLengthText(p));
        item->setText(InputColumn,
                      p.Input.isEmpty() ? QStringLiteral("Default input") : VisibleText(p.Input));
        item->setText(ServerColumn, VisibleText(p.Session.Server));
        item->setToolTip(ServerColumn, PlainToolTip(p.Session.Server));
        const std::optional<QDateTime> next = NextProgrammeStart(p, now);
        // NextProgrammeStart gives nothing both for a programme that is off and for one that is on
        // but has no usable start. The dash marks the second case, so the two can be told apart.
        item->setText(NextColumn, next ? DefaultDateTimeText(DateTimeFromLocal(*next))
                                  : first || p.Active ? QStringLiteral("—")
                                                      : QStringLiteral("off"));
        // The recordings come newest first, so the first match is the programme's latest. If none
        // is among those fetched, the cell stays empty.
        const auto last = std::find_if(recent.begin(), recent.end(), [&](const HistoryRow& row) {
            return row.programme == p.Number;
        });
        if (last != recent.end()) {
            item->setText(LastColumn,
                          QStringLiteral("%1: %2, upload %3")
                              .arg(last->report.date, last->report.record, last->report.upload));
            item->setToolTip(LastColumn, PlainToolTip(last->notes));
        }
    }
    // The last column is left out because the header stretches it over the remaining width.
    for (int column = 0; column < LastColumn; ++column)
        List->resizeColumnToContents(column);
    filling_ = false;
    LockedLabel->setVisible(locked);
    selectNumber(selectedNumber);
    // Called directly as well as through the selection signal: the lock may have changed while the
    // selection did not, and an empty list selects nothing.
    showButtons();
}

std::optional<size_t> ProgrammesWindow::selected() const {
    const QList<QTreeWidgetItem*> items = List->selectedItems();
    if (items.isEmpty())
        return std::nullopt;
    const int index = List->indexOfTopLevelItem(items.first());
    // Guards the moment when the tree still shows old rows while list_ already holds a new,
    // perhaps shorter, list.
    if (index < 0 || size_t(index) >= list_.Programmes.size())
        return std::nullopt;
    return size_t(index);
}

// When no row has the number, for example after its programme was removed, the first row is
// selected instead. An empty list is left without a selection.
void ProgrammesWindow::selectNumber(int number) {
    for (int i = 0; i < List->topLevelItemCount(); ++i)
        if (List->topLevelItem(i)->data(NumberColumn, Qt::UserRole).toInt() == number) {
            List->setCurrentItem(List->topLevelItem(i));
            return;
        }
    if (List->topLevelItemCount() > 0)
        List->setCurrentItem(List->topLevelItem(0));
}

void ProgrammesWindow::showButtons() {
    const bool locked = host_.isMonitoring();
    const std::optional<size_t> at = selected();
    const bool first = at && list_.Programmes[*at].Number == 1;
    AddButton->setEnabled(!locked);
    EditButton->setEnabled(!locked && at);
    DuplicateButton->setEnabled(!locked && at);
    RemoveButton->setEnabled(!locked && at && !first);
    RemoveButton->setToolTip(first ? PlainToolTip(kAlwaysOn) : QString());
}

// Runs from the event queue, after the click, so the programme is looked up again by number and
// may be gone, locked or already in the wanted state. In those cases the refresh sets the check
// box back to what the host holds.
void ProgrammesWindow::activeToggled(int number, bool on) {
    ProgrammeList edited = list_;
    const auto p =
        std::find_if(edited.Programmes.begin(), edited.Programmes.end(),
                     [number](const ProgrammeRowSettings& p) { return p.Number == number; });
    if (p == edited.Programmes.end() || number == 1 || p->Active == on || host_.isMonitoring()) {
        refresh();
        return;
    }
    // The iterator points into the copy, so giving up below leaves list_ as it was. The check for
    // problems applies only to switching on; a programme with unreadable times can still be
    // switched off.
    p->Active = on;
    // Switched on, it is checked as Monitor Start would check it.
    const QStringList problems = on ? PostProblems(PostOf(*p)) : QStringList();
    if (!problems.isEmpty()) {
        host_.boxes().showError(QStringLiteral("Programme %1 cannot be switched on: %2 Edit it "
                                               "first")
                                    .arg(number)
                                    .arg(problems.join(u' ')));
        // The user's click has already ticked the box; filling the list again unticks it.
        refresh();
        return;
    }
    apply(edited);
}

// Success and failure both end in a refresh, so the rows show what the host holds rather than what
// was asked for. Only a Failure is caught here; any other exception passes on to the caller.
bool ProgrammesWindow::apply(const ProgrammeList& edited) {
    try {
        host_.applyProgrammes(edited);
    } catch (const Failure& failure) {
        host_.boxes().showError(failure.text());
        refresh();
        return false;
    }
    refresh();
    return true;
}

void ProgrammesWindow::addClicked() {
    if (editor_ || host_.isMonitoring())
        return;
    ProgrammeRowSettings fresh;
    // The new programme exists only in the editor until its OK. The list gains no row if the user
    // cancels, and the number stays free.
    fresh.Number = UnusedProgrammeNumber(list_.Programmes);
    fresh.Active = true;
    fresh.LengthHour = QStringLiteral("1");
    fresh.LengthMin = QStringLiteral("00");
    fresh.StartDate = host_.now().date().toString(QStringLiteral("yyyyMMdd"));
    openEditor(fresh);
}

void ProgrammesWindow::editClicked() {
    const std::optional<size_t> at = selected();
    if (editor_ || !at || host_.isMonitoring())
        return;
    openEditor(list_.Programmes[*at]);
}

// The copy is off until the user has moved it to its own time or input:
// two programmes of the same time and input would record the same twice.
void ProgrammesWindow::duplicateClicked() {
    const std::optional<size_t> at = selected();
    if (editor_ || !at || host_.isMonitoring())
        return;
    ProgrammeRowSettings copy = list_.Programmes[*at];
    // The copy needs its own number, since saving finds the programme to replace by number and
    // would otherwise overwrite the original.
    copy.Number = UnusedProgrammeNumber(list_.Programmes);
    copy.Active = false;
    copy.Session.Name = QStringLiteral("%1 copy").arg(copy.Session.Name);
    // The password goes with the copy into the secret storage under the
    // copy's own entry, never into the file.
    copy.PasswordFrom =
        copy.Session.Password.isEmpty() ? PasswordSource::None : PasswordSource::SecretStore;
    openEditor(copy);
}

void ProgrammesWindow::removeClicked() {
    const std::optional<size_t> at = selected();
    if (editor_ || !at || host_.isMonitoring())
        return;
    const ProgrammeRowSettings& p = list_.Programmes[*at];
    if (p.Number == 1)
        return;
    auto* question = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Tavrel"),
        QStringLiteral("Remove programme %1, \"%2\"? It is no longer recorded; its recordings "
                       "on this computer and on the server stay.")
            .arg(p.Number)
            .arg(VisibleText(p.Session.Name)),
        QMessageBox::Yes | QMessageBox::No, this);
    question->setObjectName(QStringLiteral("RemoveQuestion"));
    question->setDefaultButton(QMessageBox::No);
    question->setAttribute(Qt::WA_DeleteOnClose);
    // The question does not block, and list_ may be replaced before the answer comes. The handler
    // therefore keeps the number, not the reference p, and starts from the list as it is then.
    const int number = p.Number;
    connect(question, &QMessageBox::finished, this, [this, number](int answer) {
        if (answer != QMessageBox::Yes)
            return;
        ProgrammeList edited = list_;
        std::erase_if(edited.Programmes,
                      [number](const ProgrammeRowSettings& p) { return p.Number == number; });
        apply(edited);
    });
    question->open();
}

void ProgrammesWindow::openEditor(const ProgrammeRowSettings& programme) {
    editor_ = new ProgrammeEditor(list_, programme, host_.captureBackend(), this);
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    editor_->setSave([this] { return editorSaves(); });
    // The pointer is cleared as soon as the editor finishes, ahead of its deferred deletion. The
    // click handlers refuse to open another editor while it is set.
    connect(editor_, &QDialog::finished, this, [this] { editor_ = nullptr; });
    editor_->open();
}

bool ProgrammesWindow::editorSaves() {
    if (!editor_)
        return false;
    // Monitoring began while the editor was open: the programmes are locked.
    if (host_.isMonitoring()) {
        host_.boxes().showError(QStringLiteral("Monitoring runs: stop it to change the "
                                               "programmes. Nothing was saved"));
        return false;
    }
    ProgrammeList edited = list_;
    const ProgrammeRowSettings& p = editor_->programme();
    // These two settings belong to the whole list, so saving any one programme also stores the
    // editor's values for them.
    edited.KeepDays = editor_->keepDays();
    edited.NotifyCommand = editor_->notifyCommand();
    // A programme added by an OK whose save failed may be in the list already.
    const auto same =
        std::find_if(edited.Programmes.begin(), edited.Programmes.end(),
                     [&](const ProgrammeRowSettings& other) { return other.Number == p.Number; });
    if (same != edited.Programmes.end()) {
        *same = p;
    } else {
        const auto after = std::find_if(
            edited.Programmes.begin(), edited.Programmes.end(),
            [&](const ProgrammeRowSettings& other) { return other.Number > p.Number; });
        // Inserting before the first higher number keeps the list in order: 3 added to 1, 2 and 4
        // goes before 4, while 5 finds no higher number and goes to the end.
        edited.Programmes.insert(after, p);
    }
    const int number = p.Number;
    if (!apply(edited))
        return false;
    // The refresh inside apply restores the earlier selection, which for an added or duplicated
    // programme is another row, so the saved one is selected afterwards.
    selectNumber(number);
    return true;
}
