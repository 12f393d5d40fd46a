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
    // The line's form has no escape: a folder whose name holds a separator
    // (a double quote before a blank) would run something else. Say so.
    const QString converter = ConverterDir() + QLatin1String(ConverterFileName);
    const QString input = WaveDir() + wavName;
    const QByteArray text = ConvertCommandFileText(wavName, mp3Name);
    const auto command = ParseConverterLine(QString::fromUtf8(text).section(u'\r', 0, 0));
    if (!command || command->program != converter || command->arguments.value(1) != input)
        throw Failure(QStringLiteral("The program folder \"%1\" holds a double quote before a "
                                     "blank, which the converter's command line cannot carry; "
                                     "move Tavrel to a folder without one")
                          .arg(ProgramDir()));
    const QString commandFile = WaveDir() + QLatin1String(ConvertCommandFileName);
    writeCommandFile(commandFile, text);
    const int exitCode = RunAndWait(commandFile);
    QFile::remove(commandFile); // a leftover is simply replaced next time
    return exitCode;
}
