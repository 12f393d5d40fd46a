#include "MainForm.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrel"));
    QApplication::setQuitOnLastWindowClosed(true);

    TForm1 form1;
    form1.CreateServerSettingDialog();
    form1.show();
    return app.exec();
}
