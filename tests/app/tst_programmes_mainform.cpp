// The main window's side of the programmes: the days menu of a post's row,
// which stays open while the days are ticked.
#include "MainFormFixture.h"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QToolButton>

class TestProgrammesMainForm : public QObject {
    Q_OBJECT

private slots:
    // Monday to Friday and Sunday off in one opening, by mouse or keys; the
    // button's text says what is left.
    void daysMenuStaysOpen_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("byKeys");
        QTest::newRow("first row, mouse") << 1 << false;
        QTest::newRow("second row, mouse") << 2 << false;
        QTest::newRow("first row, keys") << 1 << true;
    }
    void daysMenuStaysOpen() {
        QFETCH(int, row);
        QFETCH(bool, byKeys);
        Fixture f;
        TForm1& w = *f.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* button = w.findChild<QToolButton*>(QStringLiteral("P%1ChoicesButton").arg(row));
        auto* menu = w.findChild<QMenu*>(QStringLiteral("P%1ChoicesMenu").arg(row));
        QVERIFY(button && menu);
        QCOMPARE(button->text(), QStringLiteral("Daily"));
        menu->popup(button->mapToGlobal(QPoint(0, button->height())));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        for (const int day : {1, 2, 3, 4, 5, 7}) {
            auto* action = w.findChild<QAction*>(QStringLiteral("P%1Day%2").arg(row).arg(day));
            QVERIFY(action->isChecked());
            if (byKeys) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Space);
            } else {
                const QPoint at = menu->actionGeometry(action).center();
                QTest::mouseMove(menu, at);
                QTest::mouseClick(menu, Qt::LeftButton, {}, at);
            }
            QVERIFY(!action->isChecked());
            QVERIFY(menu->isVisible());
        }
        QCOMPARE(button->text(), QString::fromUtf8("\u00b7\u00b7\u00b7\u00b7\u00b7S\u00b7"));
        QCOMPARE(w.engine().weekdays(row).text(), QStringLiteral("6"));
        // The last day stays ticked, and the menu open.
        auto* saturday = w.findChild<QAction*>(QStringLiteral("P%1Day6").arg(row));
        const QPoint at = menu->actionGeometry(saturday).center();
        QTest::mouseClick(menu, Qt::LeftButton, {}, at);
        QVERIFY(saturday->isChecked());
        QVERIFY(menu->isVisible());
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY(!menu->isVisible());
    }
};

QTEST_MAIN(TestProgrammesMainForm)
#include "tst_programmes_mainform.moc"
