#pragma once

#include "Mp3Tags.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <optional>

class ConverterRun;

// The command file through which the converter is run, in WaveDir().
inline constexpr char ConvertCommandFileName[] = "_convert.bat";
// The converter executable, looked for in ConverterDir() only.
inline constexpr char ConverterFileName[] = "ffmpeg.exe";

// The command file's bytes for one conversion: the converter line
//     "<ConverterDir>ffmpeg.exe" -i "<WaveDir><wavName>" "<Mp3Dir><mp3Name>"
// and "EXIT", each ended by CR LF, in UTF-8 without a byte-order mark.
QByteArray ConvertCommandFileText(const QString& wavName, const QString& mp3Name);

// The converter writes here while it runs; only a whole MP3 is renamed to
// its own name, so a converter killed half-way (with the program, or by a
// power cut) never leaves a cut file that looks finished.
inline constexpr char ConvertingFileName[] = "_converting.mp3";

// One conversion at a time, without waiting: start() returns at once and
// finished() comes later. On success the MP3 is whole under its name. The
// command file is written anew for each conversion and deleted again when it
// ends or is killed; the converter runs as a ConverterRun.
class ConversionJob : public QObject {
    Q_OBJECT
public:
    explicit ConversionJob(QObject* parent = nullptr);
    ~ConversionJob() override;

    // Converts WaveDir()+wavName to Mp3Dir()+mp3Name, replacing an MP3 of
    // that name. Throws Failure, with nothing started, when the program
    // folder cannot be carried by the converter line or the command file
    // cannot be written. A converter that cannot be started ends the job
    // with finished() as any other failure.
    // `tags` go into the MP3 before it takes its name; a failure to write
    // them costs the tags only (see tagsNotWritten).
    void start(const QString& wavName, const QString& mp3Name,
               std::optional<Mp3Tags> tags = std::nullopt);
    bool isRunning() const;
    // Ends a conversion under way; finished() is not emitted, and nothing it
    // wrote is left.
    void kill();

signals:
    // `failure` is empty on success; else it says what went wrong, with the
    // MP3's path, for the user.
    void finished(const QString& failure);
    // The MP3 was made, but its tags could not be written: why.
    void tagsNotWritten(const QString& why);

private:
    void onConverterFinished(int exitCode);
    void cleanUp();

    ConverterRun* run_ = nullptr;
    QString mp3Name_;
    std::optional<Mp3Tags> tags_;
};
