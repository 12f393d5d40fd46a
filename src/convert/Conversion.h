#pragma once

#include "Mp3Tags.h"
#include "ProcessRunner.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

class QTimer;

// The converter executable, looked for in ConverterDir() only.
inline constexpr char ConverterFileName[] = "ffmpeg.exe";

// The command file's bytes for one conversion: the converter line
//     "<ConverterDir>ffmpeg.exe" -i "<WaveDir><wavName>" "<Mp3Dir><mp3Name>"
// and "EXIT", each ended by CR LF, in UTF-8 without a byte-order mark.
QByteArray ConvertCommandFileText(const QString& wavName, const QString& mp3Name);

// Every conversion owns its scratch files, named after the job's key (the
// recording's id) and this process: the command file "_convert-<key>.bat" in
// WaveDir() (with "_convert-<key>.wav" beside it when the WAV needs a second
// name) and the converter's output "_converting-<key>-<pid>.mp3" in
// Mp3Dir(). Two conversions, or a converter that outlived an earlier run and
// still writes, never meet in one file. Only a whole MP3 is renamed to its
// own name, so a converter killed half-way never leaves a cut file that looks
// finished.
inline constexpr char ScratchPrefix[] = "_convert";

// How long a converter may take. One that has stopped making progress (it
// has read, computed and written nothing for `stall`), or that runs longer
// than `base` plus the recording's own length and no longer reads on through
// the recording, is ended and the conversion fails with why: a converter that
// hangs must not hold every later recording. FFmpeg writes its MP3 in large
// pieces, so the output's size alone says little of a slow converter.
struct ConversionDeadlines {
    std::chrono::milliseconds stall{std::chrono::minutes(3)};
    std::chrono::milliseconds base{std::chrono::minutes(15)};
    std::chrono::milliseconds check{std::chrono::seconds(1)};
};

// How long a WAV file's audio plays; zero when its header cannot tell.
std::chrono::milliseconds WavAudioLength(const QString& wavPath);

// One conversion, without waiting: start() returns at once and finished()
// comes later. On success the MP3 is whole under its name. The command file
// is written for the conversion and deleted again when it ends or is killed;
// the converter runs as a ConverterRun.
class ConversionJob : public QObject {
    Q_OBJECT
public:
    // `key` names the job's scratch files; it must be a plain file name part.
    explicit ConversionJob(QObject* parent = nullptr, QString key = QStringLiteral("job"));
    ~ConversionJob() override;

    void setDeadlines(const ConversionDeadlines& deadlines) { deadlines_ = deadlines; }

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

    // The job's scratch files, bare names in WaveDir() and Mp3Dir().
    QString commandFileName() const;
    QString outputFileName() const;
    // A second name of the WAV, made only when its own name cannot be carried
    // by the converter line.
    QString inputLinkName() const;
    // The converter's process id while it runs; 0 otherwise.
    qint64 converterPid() const;

signals:
    // The converter runs as process `pid`, writing Mp3Dir()+outputFileName().
    void converterStarted(qint64 pid);
    // `failure` is empty on success; else it says what went wrong, with the
    // MP3's path and the converter's last words, for the user.
    void finished(const QString& failure);
    // The MP3 was made, but its tags could not be written: why.
    void tagsNotWritten(const QString& why);

private:
    struct Finished {
        QString failure;
        QString tagsNotWritten;
    };
    // The last steps, off the event thread: tags, sync, the MP3's own name.
    static Finished FinishMp3(const QString& converting, const QString& mp3,
                              const std::optional<Mp3Tags>& tags);
    void onConverterFinished(int exitCode);
    void checkProgress();
    void cleanUp();
    QString converterInput(const QString& wavName) const;

    QString key_;
    ConverterRun* run_ = nullptr;
    QTimer* watch_ = nullptr;
    ConversionDeadlines deadlines_;
    std::chrono::milliseconds limit_{0}; // the whole run's, for this recording
    QElapsedTimer running_;
    QString inputPath_;          // the WAV as the converter reads it
    ConverterActivity activity_; // the last reading that differed
    QElapsedTimer sinceProgress_;
    QElapsedTimer sinceInputMoved_;
    QString ended_; // why the job ended the converter itself
    QString mp3Name_;
    bool finishing_ = false; // the last steps run (see FinishMp3)
    std::optional<Mp3Tags> tags_;
};
