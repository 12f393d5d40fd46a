#include "NotifyCommand.h"

#include "ShownText.h"

#include <QProcess>
#include <QTimer>

namespace {

// What a command prints is kept to this many bytes in the log: a command
// that floods its output must not flood the log.
constexpr qsizetype kOutputKept = 4096;

} // namespace

NotifyCommand::NotifyCommand(QObject* parent)
    : QObject(parent) {
    limit_ = new QTimer(this);
    limit_->setSingleShot(true);
    connect(limit_, &QTimer::timeout, this, [this] {
        if (process_)
            process_->kill(); // finished() follows and says so
    });
}

NotifyCommand::~NotifyCommand() {
    if (process_) {
        process_->disconnect(this);
        process_->kill();
        process_->waitForFinished(1000);
    }
}

std::optional<QStringList> NotifyCommand::split(const QString& command) {
    // A line break typed into the value would otherwise start a second
    // command line inside the first.
    if (command.contains(u'\r') || command.contains(u'\n') || command.contains(QChar(0)))
        return std::nullopt;
    // QProcess::splitCommand reads the same rules but accepts an unclosed
    // quote; a command the user mistyped should be said, not half run.
    if (command.count(u'"') % 2 != 0) {
        // Each "" inside quotes counts twice, so an odd count is an open quote.
        return std::nullopt;
    }
    const QStringList words = QProcess::splitCommand(command);
    if (words.isEmpty() || words.front().isEmpty())
        return std::nullopt;
    return words;
}

void NotifyCommand::setCommand(const QString& command) {
    words_.clear();
    if (command.trimmed().isEmpty())
        return;
    if (const auto words = split(command))
        words_ = *words;
    else
        emit said({}, QStringLiteral("The notify command \"%1\" cannot be read (a quote is not "
                                     "closed, or it holds a line break), so it is not run")
                          .arg(command));
}

void NotifyCommand::hear(const Notice& notice) {
    if (words_.isEmpty() || NoticeCommandEvent(notice.kind).isEmpty())
        return;
    // An input that comes and goes says the same again and again: one run
    // for what is still waiting is enough.
    for (const Notice& waiting : waiting_)
        if (waiting.kind == notice.kind && waiting.file == notice.file &&
            waiting.message == notice.message)
            return;
    if (waiting_.size() >= size_t(kMaxWaiting)) {
        if (!dropsSaid_)
            emit said(notice.programme,
                      QStringLiteral("The notify command is not run for every event: %1 wait for "
                                     "it already")
                          .arg(kMaxWaiting));
        dropsSaid_ = true;
        return;
    }
    waiting_.push_back(notice);
    if (!process_)
        startNext();
}

void NotifyCommand::startNext() {
    if (waiting_.empty()) {
        dropsSaid_ = false;
        emit idle();
        return;
    }
    running_ = waiting_.front();
    waiting_.pop_front();
    output_.clear();
    process_ = new QProcess(this);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A service's credentials (the FTP password) are Tavrel's, not the command's.
    environment.remove(QStringLiteral("CREDENTIALS_DIRECTORY"));
    environment.insert(QStringLiteral("TAVREL_EVENT"), NoticeCommandEvent(running_.kind));
    // The name and the words go on into a mail, a chat or a terminal: what a
    // server or a hand edit put there must not start a line or move a terminal.
    environment.insert(QStringLiteral("TAVREL_PROGRAMME"), VisibleText(running_.programme));
    environment.insert(QStringLiteral("TAVREL_FILE"), running_.file); // a path to open, as it is
    environment.insert(QStringLiteral("TAVREL_MESSAGE"), VisibleText(running_.message));
    process_->setProcessEnvironment(environment);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setStandardInputFile(QProcess::nullDevice());
    connect(process_, &QProcess::readyRead, this, [this] {
        const QByteArray more = process_->readAll();
        output_.append(more.left(std::max<qsizetype>(0, kOutputKept - output_.size())));
    });
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(QStringLiteral("could not start: %1").arg(process_->errorString()));
    });
    connect(process_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        if (status == QProcess::CrashExit)
            finish(limit_->isActive()
                       ? QStringLiteral("ended by a signal")
                       : QStringLiteral("killed after %1 s").arg(timeLimitMs_ / 1000.0));
        else
            finish(code == 0 ? QString() : QStringLiteral("ended with status %1").arg(code));
    });
    limit_->start(timeLimitMs_);
    process_->start(words_.front(), words_.mid(1));
}

void NotifyCommand::finish(const QString& outcome) {
    limit_->stop();
    sayOutput();
    const QString event = NoticeCommandEvent(running_.kind);
    if (!outcome.isEmpty())
        emit said(running_.programme, QStringLiteral("The notify command \"%1\" for the event "
                                                     "\"%2\" %3")
                                          .arg(words_.front(), event, outcome));
    process_->disconnect(this);
    process_->deleteLater();
    process_ = nullptr;
    // The next waits for the event loop: finish() may run inside start().
    QTimer::singleShot(0, this, [this] {
        if (!process_)
            startNext();
    });
}

void NotifyCommand::sayOutput() {
    if (process_)
        output_.append(
            process_->readAll().left(std::max<qsizetype>(0, kOutputKept - output_.size())));
    const QString text = QString::fromLocal8Bit(output_).trimmed();
    output_.clear();
    for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts))
        emit said(running_.programme, QStringLiteral("notify command: ") + line.trimmed());
}
