#pragma once

// Driving the Programmes window and its editor as a user does: clicks on a
// line, a button, a check box, and typing.
#include "ProgrammeEditor.h"
#include "ProgrammesWindow.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

// Replaces what a field holds by typing.
inline void Type(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
    QCOMPARE(field->text(), text);
}

// Clicks a check box on its box, where a user clicks it.
inline void Tick(QCheckBox* box) {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

inline QTreeWidgetItem* Line(ProgrammesWindow& w, int number) {
    for (int i = 0; i < w.List->topLevelItemCount(); ++i)
        if (w.List->topLevelItem(i)->text(ProgrammesWindow::NumberColumn) ==
            QString::number(number))
            return w.List->topLevelItem(i);
    return nullptr;
}

// Clicks a line of the list, as the user picks a programme: on its number,
// beside the tick, so that Space then switches it.
inline void Pick(ProgrammesWindow& w, int number) {
    QTreeWidgetItem* line = Line(w, number);
    QVERIFY(line);
    const QRect place = w.List->visualItemRect(line);
    QTest::mouseClick(
        w.List->viewport(), Qt::LeftButton, {},
        QPoint(w.List->columnWidth(ProgrammesWindow::NumberColumn) - 3, place.center().y()));
    QCOMPARE(w.List->currentItem(), line);
}

// Clicks a button that opens the editor; the editor it opened, if any.
inline ProgrammeEditor* Open(ProgrammesWindow& w, QPushButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
    ProgrammeEditor* editor = w.editor();
    if (editor && !QTest::qWaitForWindowExposed(editor))
        qWarning("The editor was not shown");
    return editor;
}
