// The main window as the Programmes window's host: the programmes are the
// window's settings, rows 1 and 2 of the post among them, and an edit goes
// back through applySettings as every other change does.
#include "MainForm.h"

#include "ProgrammesWindow.h"

#include <QCheckBox>
#include <QLineEdit>

// Adapts the main window to the interface the Programmes window works against: reads go to the
// form's current settings and its engine, and edits return through applySettings. It keeps no copy
// of its own, so each call sees the state of that moment. ShowProgrammes creates the adapter and
// the window on first use and wires the form's fields and engine signals to a refresh of the list.
class MainFormProgrammes final : public ProgrammesHost {
public:
    explicit MainFormProgrammes(TForm1& form)
        : form_(form) {}

    ProgrammeList programmes() const override {
        const ProgramSettings& s = form_.settings();
        return {s.Programmes, s.KeepDays, s.NotifyCommand};
    }
    void applyProgrammes(const ProgrammeList& edited) override {
        // Starts from the current settings and replaces three members, so the rest are handed to
        // applySettings unchanged.
        ProgramSettings s = form_.settings();
        s.Programmes = edited.Programmes;
        s.KeepDays = edited.KeepDays;
        s.NotifyCommand = edited.NotifyCommand;
        form_.applySettings(s);
    }
    bool isMonitoring() const override { return form_.monitoring_; }
    QDateTime now() const override { return form_.engine().now(); }
    QList<HistoryRow> recentRecordings(int count) const override {
        return form_.engine().historyPage(0, count);
    }
    std::shared_ptr<CaptureBackend> captureBackend() const override {
        return form_.captureBackend_;
    }
    MessageBoxes& boxes() const override { return form_.boxes(); }

private:
    // A reference only; the form owns this object and must outlive its use.
    TForm1& form_;
};

ProgrammesWindow* TForm1::ShowProgrammes() {
    if (!programmesWindow_) {
        // Made before the window, which is given a reference to it. Doing both once also keeps the
        // connections below from being doubled.
        programmesHost_ = std::make_unique<MainFormProgrammes>(*this);
        programmesWindow_ = new ProgrammesWindow(*programmesHost_, this);
        ProgrammesWindow* shown = programmesWindow_;
        // What the post and the cycle change shows in the list at once.
        const auto refresh = [shown] {
            if (shown->isVisible())
                shown->refreshSoon();
        };
        // The window is the context object of these connections, so they end with it.
        for (QLineEdit* field : {P1StartDateEdit, P1StartTimeEdit, P1LenHourEdit, P1LenMinEdit,
                                 P1NameEdit, P1ServerEdit, P2StartDateEdit, P2StartTimeEdit,
                                 P2LenHourEdit, P2LenMinEdit, P2NameEdit, P2ServerEdit})
            connect(field, &QLineEdit::textChanged, shown, refresh);
        connect(P2ActiveCheckBox, &QCheckBox::toggled, shown, refresh);
        connect(engine_.get(), &CycleEngine::monitoringChanged, shown, refresh);
        connect(engine_.get(), &CycleEngine::historyChanged, shown, refresh);
        connect(engine_.get(), &CycleEngine::recordingReportChanged, shown, refresh);
    }
    programmesWindow_->show();
    // Brings an already open window to the front.
    programmesWindow_->raise();
    programmesWindow_->activateWindow();
    return programmesWindow_;
}
