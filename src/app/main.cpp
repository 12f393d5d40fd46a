#include "MainForm.h"
#include "ProgramDir.h"

#include <QApplication>
#include <QDir>
#include <QLockFile>
#include <QMessageBox>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void OnTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// A shutdown of the computer or a plain `kill` ends the run the way the Exit
// item does: the settings are saved, a recording under way is kept, and an
// upload not yet made is left to the next run.
void CloseOnTerminate(TForm1& window) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char byte;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        window.CloseAtShutdown();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// Two copies in one program directory would share the capture file, the
// recording and the lists: the second would take the first one's running
// capture for the leftover of a crash. One copy per directory, then; the lock
// of a copy that crashed is taken over, since its process is gone.
bool TakeProgramDirLock(QLockFile& lock) {
    lock.setStaleLockTime(0); // stale only when its process is gone, never by age
    if (lock.tryLock(0) || lock.error() != QLockFile::LockFailedError)
        return true; // a directory where no lock can be made is reported by what fails there
    const QString text =
        QStringLiteral("Tavrel is already running from this folder (\"%1\"). This copy ends.")
            .arg(QDir::toNativeSeparators(ProgramDir()));
    std::fprintf(stderr, "tavrel: %s\n", qPrintable(text));
    QMessageBox box(QMessageBox::Information, QStringLiteral("Tavrel"), text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.exec();
    return false;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrel"));
    QApplication::setQuitOnLastWindowClosed(true);
    QLockFile programDirLock(ProgramDir() + QStringLiteral("_tavrel.lock"));
    if (!TakeProgramDirLock(programDirLock))
        return 1;

    TForm1 form1;
    form1.CreateServerSettingDialog();
    CloseOnTerminate(form1);
    form1.show();
    return app.exec();
}
