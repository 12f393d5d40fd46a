#pragma once

#include "History.h"
#include "MessageBoxes.h"
#include "ProgramSettings.h"

#include <QDialog>
#include <memory>
#include <optional>
#include <vector>

class CaptureBackend;
class Clock;
class FtpConnectionTest;
class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

// What the Programmes window edits: every programme, [0] being programme 1
// and the others in the order of their numbers, and the settings that hold
// for all of them.
struct ProgrammeList {
    std::vector<ProgrammeRowSettings> Programmes;
    std::optional<int> KeepDays; // general/keepDays; empty: every MP3 is kept
    QString NotifyCommand;       // general/notifyCommand
};

// What the Programmes window needs from its owner. The window edits a copy
// and hands the whole of it back, so the owner decides how it reaches the
// post, the engine and the settings file.
class ProgrammesHost {
public:
    virtual ~ProgrammesHost() = default;
    virtual ProgrammeList programmes() const = 0;
    // Takes the edited programmes whole. A Failure it throws (the settings
    // file is not writable) is shown, and the editor stays open.
    virtual void applyProgrammes(const ProgrammeList& edited) = 0;
    // While monitoring runs the programmes are locked, as the post is.
    virtual bool isMonitoring() const = 0;
    virtual QDateTime now() const = 0;
    // The newest recordings first, at most `count` of them.
    virtual QList<HistoryRow> recentRecordings(int count) const = 0;
    // The sound layer asked for the inputs; null when there is none.
    virtual std::shared_ptr<CaptureBackend> captureBackend() const = 0;
    virtual MessageBoxes& boxes() const = 0;
};

// A programme's texts as the list shows them.
QString ProgrammeDaysText(const ProgrammeRowSettings& programme);
QString ProgrammeTimeText(const ProgrammeRowSettings& programme);
QString ProgrammeLengthText(const ProgrammeRowSettings& programme);
// When the programme next starts, from `now`; nothing when it is off or its
// times cannot be read.
std::optional<QDateTime> NextProgrammeStart(const ProgrammeRowSettings& programme,
                                            const QDateTime& now);
// The lowest programme number from 2 up that none of `programmes` has.
int UnusedProgrammeNumber(const std::vector<ProgrammeRowSettings>& programmes);

class ProgrammeEditor;

// The Programmes window: one line per programme, as a recorder lists its
// timers, with Add, Edit, Duplicate and Remove. Each change is handed to the
// host at once, as the post's own Save does.
class ProgrammesWindow : public QDialog {
    Q_OBJECT
public:
    explicit ProgrammesWindow(ProgrammesHost& host, QWidget* parent = nullptr);

    // Reads the programmes, the next starts and the outcomes from the host again.
    void refresh();
    // The same once the event loop is back: a burst of typing in the post
    // reads the host once.
    void refreshSoon();

    // The columns of the list.
    enum Column {
        NumberColumn,
        NameColumn,
        DaysColumn,
        TimeColumn,
        LengthColumn,
        InputColumn,
        ServerColumn,
        NextColumn,
        LastColumn,
        ColumnCount
    };

    void addClicked();
    void editClicked();
    void duplicateClicked();
    void removeClicked();
    // The editor open now, if any (one at a time).
    ProgrammeEditor* editor() const { return editor_; }

    QTreeWidget* List = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* EditButton = nullptr;
    QPushButton* DuplicateButton = nullptr;
    QPushButton* RemoveButton = nullptr;
    QLabel* LockedLabel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The index in list_.Programmes of the selected line; nothing when none.
    std::optional<size_t> selected() const;
    void selectNumber(int number);
    void showButtons();
    void activeToggled(int number, bool on);
    // Opens the editor on `programme`; OK puts it in the list by its number.
    void openEditor(const ProgrammeRowSettings& programme);
    // The editor's OK: its programme into the list and to the host; false
    // when the host refused it, and the editor stays open.
    bool editorSaves();
    // Hands `edited` to the host; false, with the box, when it refused.
    bool apply(const ProgrammeList& edited);

    ProgrammesHost& host_;
    ProgrammeList list_;
    bool filling_ = false;
    QTimer* refreshDue_ = nullptr;
    ProgrammeEditor* editor_ = nullptr;
};
