#include "Conversion.h"

#include "Failure.h"
#include "OwnFiles.h"
#include "ProcessRunner.h"
#include "ProgramDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {
QString quoted(const QString& text) {
    return u'"' + text + u'"';
}

// Writes the whole file or throws with the system's reason. A disk that
// fills takes part of the bytes first and refuses only the next write, so
// the bytes are written until all are in or one write fails.
void writeCommandFile(const QString& path, const QByteArray& content) {
    const auto fail = [&](int error) {
        throw Failure(QStringLiteral("Cannot write the command file \"%1\": %2")
                          .arg(path, QString::fromLocal8Bit(std::strerror(error))));
    };
    const int fd = OpenOwnFile(path, O_WRONLY | O_TRUNC);
    if (fd < 0)
        fail(errno);
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    qsizetype done = 0;
    while (done < content.size()) {
        const ssize_t written =
            ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            fail(written < 0 ? errno : ENOSPC);
        done += written;
    }
}
} // namespace

QByteArray ConvertCommandFileText(const QString& wavName, const QString& mp3Name) {
    const QString converterLine = quoted(ConverterDir() + QLatin1String(ConverterFileName)) +
                                  QStringLiteral(" -i ") + quoted(WaveDir() + wavName) + u' ' +
                                  quoted(Mp3Dir() + mp3Name);
    return converterLine.toUtf8() + "\r\nEXIT\r\n";
}

namespace {
// Whether the converter line carries the converter and `wavName` as they are:
// the line's form has no escape, so a double quote before a blank in the
// folder or the name would split it elsewhere.
bool LineCarries(const QString& wavName) {
    const QString converter = ConverterDir() + QLatin1String(ConverterFileName);
    const QString input = WaveDir() + wavName;
    const QByteArray text = ConvertCommandFileText(wavName, QStringLiteral("x.mp3"));
    const auto command = ParseConverterLine(QString::fromUtf8(text).section(u'\r', 0, 0));
    return command && command->program == converter && command->arguments.value(1) == input;
}

// The MP3 reaches the disk before it takes its name: after a power cut the
// name stands for a whole file or for nothing.
bool SyncToDisk(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && ::fsync(file.handle()) == 0;
}

} // namespace

std::chrono::milliseconds WavAudioLength(const QString& wavPath) {
    QFile wav(wavPath);
    if (!wav.open(QIODevice::ReadOnly) || wav.read(12).mid(8) != "WAVE")
        return {};
    // The chunks in turn: "fmt " gives the byte rate, "data" the audio's size;
    // others (a "JUNK" that keeps room for a larger header) are stepped over.
    quint32 bytesPerSecond = 0;
    while (!wav.atEnd()) {
        const QByteArray head = wav.read(8);
        if (head.size() < 8)
            break;
        const quint32 size = qFromLittleEndian<quint32>(head.constData() + 4);
        const qint64 next = wav.pos() + size + (size & 1);
        if (head.startsWith("fmt ")) {
            const QByteArray format = wav.read(12);
            if (format.size() == 12)
                bytesPerSecond = qFromLittleEndian<quint32>(format.constData() + 8);
        } else if (head.startsWith("data")) {
            // A header not brought up to date holds a size of 0: the file's rest.
            const qint64 bytes = size ? qint64(size) : wav.size() - wav.pos();
            return bytesPerSecond ? std::chrono::milliseconds(std::min(bytes, wav.size() - wav.pos()) *
                                                              1000 / bytesPerSecond)
                                  : std::chrono::milliseconds{};
        }
        if (!wav.seek(next))
            break;
    }
    return {};
}

namespace {
QString SecondsText(std::chrono::milliseconds span) {
    return QString::number(span.count() / 1000);
}
} // namespace

ConversionJob::ConversionJob(QObject* parent, QString key)
    : QObject(parent)
    , key_(std::move(key))
    , run_(new ConverterRun(this))
    , watch_(new QTimer(this)) {
    connect(run_, &ConverterRun::finished, this, &ConversionJob::onConverterFinished);
    connect(watch_, &QTimer::timeout, this, &ConversionJob::checkProgress);
}

QString ConversionJob::commandFileName() const {
    return QLatin1String(ScratchPrefix) + u'-' + key_ + QStringLiteral(".bat");
}

QString ConversionJob::inputLinkName() const {
    return QLatin1String(ScratchPrefix) + u'-' + key_ + QStringLiteral(".wav");
}

// The name the converter line gives the WAV. A recording named before
// programme names were made safe for the line may hold a double quote before
// a blank; the converter then reads it through a second name of the job's
// own, and the recording keeps its name.
QString ConversionJob::converterInput(const QString& wavName) const {
    if (LineCarries(wavName))
        return wavName;
    if (!LineCarries(inputLinkName()))
        throw Failure(QStringLiteral("The program folder \"%1\" holds a double quote before a "
                                     "blank, which the converter's command line cannot carry; "
                                     "move Tavrel to a folder without one")
                          .arg(ProgramDir()));
    const QByteArray link = QFile::encodeName(WaveDir() + inputLinkName());
    ::unlink(link.constData());
    if (::link(QFile::encodeName(WaveDir() + wavName).constData(), link.constData()) != 0)
        throw Failure(QStringLiteral("The recording \"%1\" holds a double quote before a blank in "
                                     "its name, which the converter's command line cannot carry, "
                                     "and it cannot be given a second name: %2")
                          .arg(QDir::toNativeSeparators(WaveDir() + wavName),
                               QString::fromLocal8Bit(std::strerror(errno))));
    return inputLinkName();
}

QString ConversionJob::outputFileName() const {
    return QLatin1String(ScratchPrefix) + QStringLiteral("ing-") + key_ + u'-' +
           QString::number(QCoreApplication::applicationPid()) + QStringLiteral(".mp3");
}

qint64 ConversionJob::converterPid() const {
    return run_->pid();
}

ConversionJob::~ConversionJob() {
    kill();
}

void ConversionJob::start(const QString& wavName, const QString& mp3Name,
                          std::optional<Mp3Tags> tags) {
    kill();
    tags_ = std::move(tags);
    const QString input = converterInput(wavName);
    const QByteArray text = ConvertCommandFileText(input, outputFileName());
    QFile::remove(Mp3Dir() + outputFileName()); // what an earlier try of this job left
    const QString commandFile = WaveDir() + commandFileName();
    try {
        writeCommandFile(commandFile, text);
    } catch (const Failure&) {
        QFile::remove(WaveDir() + inputLinkName());
        throw;
    }
    mp3Name_ = mp3Name;
    ended_.clear();
    if (!run_->start(commandFile)) {
        // Reported like any other failed conversion, once the caller listens.
        QMetaObject::invokeMethod(this, [this] { onConverterFinished(-1); }, Qt::QueuedConnection);
        return;
    }
    limit_ = deadlines_.base + WavAudioLength(WaveDir() + wavName);
    inputPath_ = WaveDir() + input;
    activity_ = {};
    running_.start();
    sinceProgress_.start();
    sinceInputMoved_.start();
    watch_->start(int(deadlines_.check.count()));
    emit converterStarted(run_->pid());
}

// A converter that stopped making progress, or runs far longer than the
// recording can need, is ended; the conversion then fails and is tried again
// later, and the recordings after it go on meanwhile.
void ConversionJob::checkProgress() {
    if (!run_->isRunning())
        return watch_->stop();
    const ConverterActivity now =
        ReadConverterActivity(run_->pid(), inputPath_, Mp3Dir() + outputFileName());
    if (now.inputPosition != activity_.inputPosition)
        sinceInputMoved_.start();
    if (now != activity_) {
        activity_ = now;
        sinceProgress_.start();
    }
    const std::chrono::milliseconds stalled{sinceProgress_.elapsed()};
    const std::chrono::milliseconds ran{running_.elapsed()};
    // One that still reads on through the recording is slow, not stuck: a
    // long recording on a slow computer takes longer than it plays.
    const bool readsOn = activity_.inputPosition >= 0 &&
                         std::chrono::milliseconds(sinceInputMoved_.elapsed()) < deadlines_.stall;
    if (stalled >= deadlines_.stall)
        ended_ = QStringLiteral("the converter made no progress for %1 seconds and was ended")
                     .arg(SecondsText(stalled));
    else if (ran >= limit_ && !readsOn)
        ended_ = QStringLiteral("the converter ran for %1 seconds, longer than the recording "
                                "can need, and was ended")
                     .arg(SecondsText(ran));
    else
        return;
    watch_->stop();
    run_->kill();
    onConverterFinished(-2);
}

bool ConversionJob::isRunning() const {
    return run_->isRunning() || !mp3Name_.isEmpty() || finishing_;
}

void ConversionJob::kill() {
    if (std::exchange(finishing_, false)) {
        cleanUp(); // what the last steps have not renamed yet
        return;
    }
    if (mp3Name_.isEmpty())
        return;
    watch_->stop();
    run_->kill();
    mp3Name_.clear();
    cleanUp();
}

void ConversionJob::cleanUp() {
    QFile::remove(WaveDir() + commandFileName());
    QFile::remove(WaveDir() + inputLinkName());
    QFile::remove(Mp3Dir() + outputFileName());
}

void ConversionJob::onConverterFinished(int exitCode) {
    if (mp3Name_.isEmpty())
        return; // killed meanwhile
    watch_->stop();
    const QString mp3 = Mp3Dir() + std::exchange(mp3Name_, QString());
    const QString converting = Mp3Dir() + outputFileName();
    QString why;
    if (!ended_.isEmpty())
        why = ended_;
    else if (exitCode < 0)
        why = QStringLiteral("the converter \"%1\" could not be started")
                  .arg(QDir::toNativeSeparators(ConverterDir() + QLatin1String(ConverterFileName)));
    else if (exitCode != 0)
        why = QStringLiteral("the converter ended with exit code %1").arg(exitCode);
    else if (QFileInfo(converting).size() <= 0)
        why = QStringLiteral("the converter ended without writing the MP3 file");
    if (const QString words = run_->words(); !why.isEmpty() && !words.isEmpty())
        why += QStringLiteral("; the converter said: \"%1\"").arg(words);
    const auto report = [mp3](const QString& failure) {
        return failure.isEmpty() ? QString()
                                 : QStringLiteral("The recording was not converted to \"%1\": %2")
                                       .arg(QDir::toNativeSeparators(mp3), failure);
    };
    if (!why.isEmpty()) {
        cleanUp();
        emit finished(report(why));
        return;
    }
    // The tags rewrite the whole file and the sync waits for the disk: on a
    // long recording or a busy disk that takes seconds, which the event
    // thread (and with it the tick) must not wait for.
    finishing_ = true;
    auto* done = new QFutureWatcher<Finished>(this);
    connect(done, &QFutureWatcherBase::finished, this, [this, done, report] {
        const Finished result = done->result();
        done->deleteLater();
        if (!std::exchange(finishing_, false))
            return; // killed meanwhile
        if (!result.tagsNotWritten.isEmpty())
            emit tagsNotWritten(result.tagsNotWritten);
        cleanUp();
        emit finished(report(result.failure));
    });
    done->setFuture(QtConcurrent::run(FinishMp3, converting, mp3, tags_));
}

// Tagged before it takes its name: a crash while the tags are written leaves
// no damaged file under the MP3's name. A rename replaces an MP3 of that name
// at once: a run that ended between the rename and its record left a whole
// file, and this one is as whole.
ConversionJob::Finished ConversionJob::FinishMp3(const QString& converting, const QString& mp3,
                                                 const std::optional<Mp3Tags>& tags) {
    Finished result;
    if (tags)
        result.tagsNotWritten = WriteMp3Tags(converting, *tags);
    if (!SyncToDisk(converting) || std::rename(QFile::encodeName(converting).constData(),
                                               QFile::encodeName(mp3).constData()) != 0)
        result.failure = QStringLiteral("the finished MP3 cannot take its name: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return result;
}
