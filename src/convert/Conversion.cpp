#include "Conversion.h"

#include "Failure.h"
#include "ProcessRunner.h"
#include "ProgramDir.h"

#include <QDir>
#include <QFile>

#include <QFileInfo>

#include <cerrno>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <utility>

namespace {
QString quoted(const QString& text) {
    return u'"' + text + u'"';
}

// Writes the whole file or throws; a buffered write that the disk refuses
// shows only when the data is flushed, so the flush is checked too.
void writeCommandFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                         file.write(content) == content.size() && file.flush();
    if (!written)
        throw Failure(QStringLiteral("Cannot write the command file \"%1\": %2")
                          .arg(path, file.errorString()));
}
} // namespace

QByteArray ConvertCommandFileText(const QString& wavName, const QString& mp3Name) {
    const QString converterLine = quoted(ConverterDir() + QLatin1String(ConverterFileName)) +
                                  QStringLiteral(" -i ") + quoted(WaveDir() + wavName) + u' ' +
                                  quoted(Mp3Dir() + mp3Name);
    return converterLine.toUtf8() + "\r\nEXIT\r\n";
}

namespace {
// Throws when the converter line could not carry the program folder: the
// line's form has no escape, so a folder whose name holds a separator (a
// double quote before a blank) would run something else.
void CheckConverterLine(const QString& wavName, const QByteArray& text) {
    const QString converter = ConverterDir() + QLatin1String(ConverterFileName);
    const QString input = WaveDir() + wavName;
    const auto command = ParseConverterLine(QString::fromUtf8(text).section(u'\r', 0, 0));
    if (!command || command->program != converter || command->arguments.value(1) != input)
        throw Failure(QStringLiteral("The program folder \"%1\" holds a double quote before a "
                                     "blank, which the converter's command line cannot carry; "
                                     "move Tavrel to a folder without one")
                          .arg(ProgramDir()));
}

// The MP3 reaches the disk before it takes its name: after a power cut the
// name stands for a whole file or for nothing.
bool SyncToDisk(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && ::fsync(file.handle()) == 0;
}

QString CommandFilePath() {
    return WaveDir() + QLatin1String(ConvertCommandFileName);
}
} // namespace

ConversionJob::ConversionJob(QObject* parent)
    : QObject(parent)
    , run_(new ConverterRun(this)) {
    connect(run_, &ConverterRun::finished, this, &ConversionJob::onConverterFinished);
}

ConversionJob::~ConversionJob() {
    kill();
}

void ConversionJob::start(const QString& wavName, const QString& mp3Name,
                          std::optional<Mp3Tags> tags) {
    kill();
    tags_ = std::move(tags);
    const QByteArray text = ConvertCommandFileText(wavName, QLatin1String(ConvertingFileName));
    CheckConverterLine(wavName, text);
    // What a converter cut short left there; a converter that outlived the
    // program may still write to it, but no longer under this name.
    QFile::remove(Mp3Dir() + QLatin1String(ConvertingFileName));
    writeCommandFile(CommandFilePath(), text);
    mp3Name_ = mp3Name;
    if (!run_->start(CommandFilePath())) {
        // Reported like any other failed conversion, once the caller listens.
        QMetaObject::invokeMethod(this, [this] { onConverterFinished(-1); }, Qt::QueuedConnection);
    }
}

bool ConversionJob::isRunning() const {
    return run_->isRunning() || !mp3Name_.isEmpty();
}

void ConversionJob::kill() {
    if (mp3Name_.isEmpty())
        return;
    run_->kill();
    mp3Name_.clear();
    cleanUp();
}

void ConversionJob::cleanUp() {
    QFile::remove(CommandFilePath()); // a leftover is simply replaced next time
    QFile::remove(Mp3Dir() + QLatin1String(ConvertingFileName));
}

void ConversionJob::onConverterFinished(int exitCode) {
    if (mp3Name_.isEmpty())
        return; // killed meanwhile
    const QString mp3 = Mp3Dir() + std::exchange(mp3Name_, QString());
    const QString converting = Mp3Dir() + QLatin1String(ConvertingFileName);
    QString why;
    if (exitCode < 0)
        why = QStringLiteral("the converter \"%1\" could not be started")
                  .arg(QDir::toNativeSeparators(ConverterDir() + QLatin1String(ConverterFileName)));
    else if (exitCode != 0)
        why = QStringLiteral("the converter ended with exit code %1").arg(exitCode);
    else if (QFileInfo(converting).size() <= 0)
        why = QStringLiteral("the converter ended without writing the MP3 file");
    if (why.isEmpty() && tags_) {
        // Tagged before it takes its name: a crash while the tags are written
        // leaves no damaged file under the MP3's name.
        if (const QString tagged = WriteMp3Tags(converting, *tags_); !tagged.isEmpty())
            emit tagsNotWritten(tagged);
    }
    // A rename replaces an MP3 of that name at once: a run that ended between
    // the rename and its record left a whole file, and this one is as whole.
    if (why.isEmpty() &&
        (!SyncToDisk(converting) || std::rename(QFile::encodeName(converting).constData(),
                                                QFile::encodeName(mp3).constData()) != 0))
        why = QStringLiteral("the finished MP3 cannot take its name: %1")
                  .arg(QString::fromLocal8Bit(std::strerror(errno)));
    cleanUp();
    emit finished(why.isEmpty() ? QString()
                                : QStringLiteral("The recording was not converted to \"%1\": %2")
                                      .arg(QDir::toNativeSeparators(mp3), why));
}
