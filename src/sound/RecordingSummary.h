#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QtGlobal>

// What a recording sounded like, kept while it was captured (no second pass
// over the file): the peak of every second, and where the input was lost.
//
// Two time lines meet here. The audio time line is the WAV file: second i of
// secondPeaksDbfs is second i of the file. The recording's time line runs from
// the record command, and holds the audio plus the spans where the input was
// lost, which the file does not contain. startOffsetMs() maps the first onto
// the second, so the window can name the clock time of anything here as the
// recording's start time plus an offset.
struct RecordingSummary {
    // A second of digital silence; also the level reported when nothing arrives.
    static constexpr double kFloorDbfs = -96.0;

    // A stretch where no audio arrived from the input.
    struct LostSpan {
        qint64 audioMs = 0;  // how much audio had been captured before it
        qint64 lengthMs = 0; // how long the input was gone
        friend bool operator==(const LostSpan&, const LostSpan&) = default;
    };

    // The peak of each second of captured audio over all channels, in dBFS
    // (0 is full scale); the last second may be a part of one.
    QList<float> secondPeaksDbfs;
    // In the order they happened. A recording whose input could not be
    // opened at first starts with a span at audio position 0.
    QList<LostSpan> lost;
    // Set when writing the file failed (a full disk) and the capture stopped
    // there: why, and how much audio the file holds up to it.
    QString cutShortBy;
    qint64 cutShortAtMs = -1;

    bool isEmpty() const { return secondPeaksDbfs.isEmpty() && lost.isEmpty(); }
    // Where an audio position falls on the recording's time line.
    qint64 startOffsetMs(qint64 audioMs) const;
    // The recording's whole length on its time line (audio plus lost spans).
    qint64 lengthMs() const;

    // The dBFS figure of a peak sample value (0 to 32768).
    static double peakToDbfs(int peak);
};

// A stretch of the recording's time line, as offsets from its start.
struct RecordingSpan {
    qint64 startMs = 0;
    qint64 lengthMs = 0;
    qint64 endMs() const { return startMs + lengthMs; }
    friend bool operator==(const RecordingSpan&, const RecordingSpan&) = default;
};

// What a recording should tell its user about itself; see JudgeRecording().
struct RecordingVerdict {
    bool silentThroughout = false; // not one second reached the threshold
    QList<RecordingSpan> silences; // long silent stretches (the whole one when silent throughout)
    QList<RecordingSpan> gaps;     // long stretches where the input was lost

    bool isSilent() const { return silentThroughout || !silences.isEmpty(); }
    bool hasGaps() const { return !gaps.isEmpty(); }
    bool isFine() const { return !isSilent() && !hasGaps(); }
};

// A second whose peak stays below this counts as silent. Quiet live speech at
// a low input gain still peaks around -40 dBFS in every second, and an idle
// line input's noise stays under -60 dBFS: -50 dBFS lies between them with
// room on both sides. Dead air from a live source with hum or hiss louder
// than that is not caught; a quiet programme is never flagged.
constexpr double kSilenceThresholdDbfs = -50.0;
// Pauses in a programme are short; more than this is a dead input or feed.
constexpr qint64 kLongSilenceMs = 2 * 60 * 1000;
// A reconnect after a sound server restart takes a second or two; a gap
// longer than this lost audio the user may want to know about.
constexpr qint64 kLongGapMs = 5 * 1000;

// Judges a summary: silent throughout, silent for longer than kLongSilenceMs
// somewhere, or the input lost for longer than kLongGapMs somewhere. A lost
// span ends a silent stretch: it is reported as a gap, not as silence. An
// empty summary (nothing was captured) is judged fine: there is no recording.
RecordingVerdict JudgeRecording(const RecordingSummary& summary);

// A span of a recording that began at `start`, as the user reads it: "from
// 09:31 to 10:00" (times of day), with the seconds when both ends fall in one
// minute, so that a short gap does not read "from 06:02 to 06:02".
QString RecordingSpanText(const QDateTime& start, const RecordingSpan& span);

// What the box after a silent or broken recording says: "The recording of
// <name> on <date> was silent from 09:31 to 10:00." (spans as above).
QString RecordingVerdictMessage(const QString& name, const QDateTime& start,
                                const RecordingVerdict& verdict);
