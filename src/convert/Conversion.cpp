#include "Conversion.h"

#include "Failure.h"
#include "ProcessRunner.h"
#include "ProgramDir.h"

#include <QFile>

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

int ConvertToMp3(const QString& wavName, const QString& mp3Name) {
    const QString commandFile = WaveDir() + QLatin1String(ConvertCommandFileName);
    writeCommandFile(commandFile, ConvertCommandFileText(wavName, mp3Name));
    const int exitCode = RunAndWait(commandFile);
    QFile::remove(commandFile); // a leftover is simply replaced next time
    return exitCode;
}
