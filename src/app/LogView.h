#pragma once

#include "EventLog.h"

#include <QDialog>
#include <QList>

class QComboBox;
class QListWidget;
class QPushButton;

// The log in the window: every line of the program folder's log, the newest
// first, narrowed to one programme when the user picks one. Lines can be
// selected and copied (the Copy button, or Ctrl+C), to paste into a mail or
// a bug report. New lines come in at the top while it is open.
class LogView : public QDialog {
    Q_OBJECT
public:
    explicit LogView(EventLog& log, QWidget* parent = nullptr);

    // The lines on show, as they would be copied.
    QStringList shownLines() const;
    QComboBox* programmeChoice() const { return programmes_; }
    QListWidget* lines() const { return list_; }
    // Copies the selected lines, or every line on show when none is selected.
    void copy() const;

private:
    void add(const LogLine& line);
    void fill();
    void setToolTips(int first, int end);
    bool passes(const LogLine& line) const;
    void offerProgramme(const QString& programme);

    QList<LogLine> all_; // newest first
    QComboBox* programmes_ = nullptr;
    QListWidget* list_ = nullptr;
};
