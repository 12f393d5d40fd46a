#include "HeadlessService.h"
#include "MainForm.h"
#include "ProgramDir.h"
#include "ShownText.h"
#include "TavrelVersion.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLockFile>
#include <QMessageBox>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// "Tavrel is already running from this folder": a status of its own, so
// that a service manager does not start the copy again and again
// (RestartPreventExitStatus= in dist/tavrel.service).
constexpr int kExitAlreadyRunning = 3;

int signalPipe[2] = {-1, -1};

constexpr char kTerminate = 1;
constexpr char kRetryNow = 2;

void OnTerminate(int) {
    const char byte = kTerminate;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

void OnRetryNow(int) {
    const char byte = kRetryNow;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// A shutdown of the computer, a logout or a plain `kill` ends the run the way
// the Exit item does: the settings are saved, a recording under way is kept,
// and an upload not yet made is left to the next run. The signal only writes
// a byte; the end itself runs in the event loop. Returns why that cannot be
// arranged (the signals then end the program at once, without saving), or
// an empty text. SIGUSR1 asks for the waiting uploads and conversions now
// (`retry`): the user has mended the server or the password.
QString EndOnTerminate(QObject* context, std::function<void()> end,
                       std::function<void()> retry) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return QStringLiteral("Tavrel cannot watch for a shutdown (%1): if the computer shuts "
                              "down or the session ends, a recording under way and the settings "
                              "are not saved")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [end = std::move(end), retry = std::move(retry)] {
                         char byte = kTerminate;
                         [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
                         if (byte == kRetryNow)
                             retry();
                         else
                             end();
                     });
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = OnRetryNow;
    sigaction(SIGUSR1, &action, nullptr);
    return {};
}

// Two copies in one program directory would share the capture file, the
// recording and the lists: the second would take the first one's running
// capture for the leftover of a crash. One copy per directory, then; the lock
// of a copy that crashed is taken over, since its process is gone.
bool TakeProgramDirLock(QLockFile& lock, bool withBox) {
    lock.setStaleLockTime(0); // stale only when its process is gone, never by age
    if (lock.tryLock(0) || lock.error() != QLockFile::LockFailedError)
        return true; // a directory where no lock can be made is reported by what fails there
    const QString text =
        QStringLiteral("Tavrel is already running from this folder (\"%1\"). This copy ends.")
            .arg(QDir::toNativeSeparators(ProgramDir()));
    std::fprintf(stderr, "tavrel: %s\n", qPrintable(VisibleText(text)));
    if (withBox) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Tavrel"), text, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    return false;
}

// The window needs a display before it can read its options; a run without
// one (the service, or a question for --help or --version) must not need it.
bool WantsNoWindow(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        for (const char* option :
             {"--headless", "--test-upload", "--help", "-h", "--help-all", "-?", "--version",
              "-v"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    return false;
}

void Describe(QCoreApplication& app) {
    app.setApplicationName(QStringLiteral("Tavrel"));
    app.setApplicationVersion(QLatin1String(TavrelVersion));
}

struct Options {
    bool testUpload = false;
    QString trustCertificate;
    int programme = 1;
};

// The options, for --help and --version. Without any, the program is the window.
Options ReadOptions(QCoreApplication& app) {
    QCommandLineParser options;
    options.setApplicationDescription(
        QStringLiteral(
            "Records a programme from the sound input at a fixed time every day, converts it "
            "to MP3 and uploads it by FTP. Without options it opens its window.\n\n"
            "Its files live in the folder of the program, %1:\n"
            "  %2  the settings (the window writes them; no password)\n"
            "  yymmdd-hhnn-<name>.mp3  the recordings\n"
            "  yymmdd-hhnn-<name>.wav  a recording until its MP3 is on the server\n"
            "  _recordings/  a record of each recording: how far it got\n"
            "One copy runs from one folder; another start there ends with status %3.\n\n"
            "Exit statuses of --headless: 0 ended by SIGTERM or SIGHUP; %3 another copy runs "
            "from this folder; %4 nothing sound to monitor (no settings file, one that sets no "
            "programme or cannot be read, or a post that the window's Monitor Start would refuse; "
            "the journal says "
            "which field holds what); 1 any other failure. A service manager should not restart "
            "it after %3 or %4 (RestartPreventExitStatus=%3 %4).")
            .arg(QDir::toNativeSeparators(ProgramDir()),
                 QDir::toNativeSeparators(SettingsFilePath()))
            .arg(kExitAlreadyRunning)
            .arg(kExitNothingToMonitor));
    options.addHelpOption();
    options.addVersionOption();
    options.addOption({QStringLiteral("headless"),
                       QStringLiteral("Run with no window and no display: monitor at once with "
                                      "the settings of the window, and write what happens to "
                                      "standard error. The FTP password comes from the secret "
                                      "service, else from the systemd credential "
                                      "\"tavrel-password\" (LoadCredential=); another "
                                      "programme's from the credential \"tavrel-password<N>\" "
                                      "for programme N.")});
    options.addOption({QStringLiteral("test-upload"),
                       QStringLiteral("With --headless: log in to the FTP or SFTP server of the settings, "
                                      "change to the upload directory, store and delete a small "
                                      "file, print each step, and exit with 0 when all worked, "
                                      "else 1.")});
    options.addOption({QStringLiteral("trust-certificate"),
                       QStringLiteral("With --test-upload: trust the server's certificate that "
                                      "has this SHA-256 fingerprint although it fails the check "
                                      "(the failure names it), and keep it with the settings; "
                                      "over SFTP, the host key with this SHA256: fingerprint."),
                       QStringLiteral("fingerprint")});
    options.addOption({QStringLiteral("programme"),
                       QStringLiteral("With --test-upload: test the account of programme N of the "
                                      "settings file ([program<N>]; 1, the default, is the "
                                      "window's first row), with the credential "
                                      "\"tavrel-password<N>\" for programme N."),
                       QStringLiteral("N"), QStringLiteral("1")});
    options.process(app);
    int programme = 1;
    if (options.isSet(QStringLiteral("programme"))) {
        QString problem;
        const std::optional<int> named =
            ProgrammeOption(options.value(QStringLiteral("programme")), &problem);
        if (!named) {
            std::fprintf(stderr, "%s\n", qPrintable(VisibleText(problem)));
            std::exit(EXIT_FAILURE);
        }
        programme = *named;
    }
    return {options.isSet(QStringLiteral("test-upload")),
            options.value(QStringLiteral("trust-certificate")), programme};
}

int RunHeadless(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    Describe(app);
    const Options options = ReadOptions(app);
    QLockFile programDirLock(ProgramDir() + QStringLiteral("_tavrel.lock"));
    if (options.testUpload) {
        // The test may run beside a running copy; it then saves nothing.
        programDirLock.setStaleLockTime(0);
        return RunUploadTest(options.trustCertificate, programDirLock.tryLock(0),
                             options.programme);
    }
    if (!TakeProgramDirLock(programDirLock, false))
        return kExitAlreadyRunning;
    HeadlessService service;
    const QString unwatched = EndOnTerminate(
        &service,
        [&] {
            service.stop();
            QCoreApplication::quit();
        },
        [&] { service.retryNow(); });
    if (!unwatched.isEmpty())
        service.engine().boxes().showError(unwatched);
    if (!service.start())
        return kExitNothingToMonitor;
    return app.exec();
}

int RunWindow(int argc, char* argv[]) {
    QApplication app(argc, argv);
    Describe(app);
    QApplication::setQuitOnLastWindowClosed(true);
    ReadOptions(app);
    QLockFile programDirLock(ProgramDir() + QStringLiteral("_tavrel.lock"));
    if (!TakeProgramDirLock(programDirLock, true))
        return kExitAlreadyRunning;

    TForm1 form1;
    form1.CreateServerSettingDialog();
    const QString unwatched = EndOnTerminate(
        &form1, [&form1] { form1.CloseAtShutdown(); }, [&form1] { form1.engine().retryNow(); });
    form1.show();
    if (!unwatched.isEmpty())
        form1.boxes().showError(unwatched);
    return app.exec();
}

} // namespace

int main(int argc, char* argv[]) {
    return WantsNoWindow(argc, argv) ? RunHeadless(argc, argv) : RunWindow(argc, argv);
}
