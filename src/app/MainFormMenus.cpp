// The Recording and Action menus: each behaves as a group of radio items;
// the Log item.
#include "MainForm.h"

#include "EventLog.h"
#include "LogView.h"

#include <QAction>
#include <QLabel>

namespace {

// The chosen action must be in the group as well: one left out of the list is not checked, and the
// whole group ends up unchecked.
void CheckOnly(QAction* chosen, std::initializer_list<QAction*> group) {
    for (QAction* item : group)
        item->setChecked(item == chosen);
}

} // namespace

// The three quality handlers differ only in the number they keep, 0 to 2, which SaveSettings turns
// into the stored RecMode.
void TForm1::SelectQualityHigh() {
    CheckOnly(RecordingHighItem, {RecordingHighItem, RecordingMiddleItem, RecordingLowItem});
    RecQuality = 0;
    // Derived from RecQuality, so the assignment has to come first or the engine gets the previous
    // choice's format.
    engine_->setRecordingFormat(RecordingFormatOf(RecQuality));
}

void TForm1::SelectQualityMiddle() {
    CheckOnly(RecordingMiddleItem, {RecordingHighItem, RecordingMiddleItem, RecordingLowItem});
    RecQuality = 1;
    engine_->setRecordingFormat(RecordingFormatOf(RecQuality));
}

void TForm1::SelectQualityLow() {
    CheckOnly(RecordingLowItem, {RecordingHighItem, RecordingMiddleItem, RecordingLowItem});
    RecQuality = 2;
    engine_->setRecordingFormat(RecordingFormatOf(RecQuality));
}

// LoadSettings also calls the action handlers, so a stored mode of 0 restores the check mark and
// the label through here.
void TForm1::SelectActionRecOnly() {
    ActionMode = 0;
    CheckOnly(RecOnlyItem, {RecOnlyItem, RecEncItem, RecEncUploadItem});
    ActionModeText->setText(QStringLiteral("Action: ") + RecOnlyItem->text());
}

void TForm1::SelectActionRecEnc() {
    ActionMode = 1;
    CheckOnly(RecEncItem, {RecOnlyItem, RecEncItem, RecEncUploadItem});
    ActionModeText->setText(QStringLiteral("Action: ") + RecEncItem->text());
}

void TForm1::SelectActionRecEncUpload() {
    ActionMode = 2;
    CheckOnly(RecEncUploadItem, {RecOnlyItem, RecEncItem, RecEncUploadItem});
    // The label borrows the menu item's text, so the two cannot differ in wording.
    ActionModeText->setText(QStringLiteral("Action: ") + RecEncUploadItem->text());
}

// The log opens beside the window and stays open while the cycle goes on;
// the same view comes to the front when asked again.
void TForm1::ShowLog() {
    auto* view = findChild<LogView*>();
    if (!view) {
        view = new LogView(engine_->eventLog(), this);
        view->setAttribute(Qt::WA_DeleteOnClose);
    }
    view->show();
    view->raise();
    view->activateWindow();
}
