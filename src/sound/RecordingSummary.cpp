/*
 * Judges a finished recording from its per-second peaks and lost spans, and words the result for
 * the user. Peaks and losses are placed by position in the captured audio; JudgeRecording()
 * converts them to time since the start by adding the losses before them, and the text functions
 * turn those offsets into clock times.
 */
#include "RecordingSummary.h"

#include <QStringList>
#include <cmath>

// Half of full scale, 16384, gives about -6.02. Zero has no logarithm and takes the floor.
double RecordingSummary::peakToDbfs(int peak) {
    if (peak <= 0)
        return kFloorDbfs;
    return std::max(kFloorDbfs, 20.0 * std::log10(double(peak) / 32768.0));
}

// A loss exactly at audioMs counts as before it: with 3000 ms lost at 5000, position 5000 maps to
// 8000 but 4999 stays 4999.
qint64 RecordingSummary::startOffsetMs(qint64 audioMs) const {
    qint64 offset = audioMs;
    for (const LostSpan& span : lost)
        if (span.audioMs <= audioMs)
            offset += span.lengthMs;
    return offset;
}

qint64 RecordingSummary::lengthMs() const {
    qint64 length = 0;
    for (const LostSpan& span : lost)
        length += span.lengthMs;
    return length + qint64(secondPeaksDbfs.size()) * 1000;
}

RecordingVerdict JudgeRecording(const RecordingSummary& summary) {
    RecordingVerdict verdict;
    qint64 lostBefore = 0;
    for (const RecordingSummary::LostSpan& span : summary.lost) {
        // lostBefore leaves out this span's own length; startOffsetMs() would include it and give
        // the gap's end.
        if (span.lengthMs > kLongGapMs)
            verdict.gaps.append({span.audioMs + lostBefore, span.lengthMs});
        lostBefore += span.lengthMs;
    }

    const QList<float>& peaks = summary.secondPeaksDbfs;
    if (peaks.isEmpty())
        return verdict;
    bool anyLoud = false;
    for (float peak : peaks)
        anyLoud = anyLoud || peak >= kSilenceThresholdDbfs;
    if (!anyLoud) {
        verdict.silentThroughout = true;
        verdict.silences.append({0, summary.lengthMs()});
        return verdict;
    }

    // Silent seconds in a row, broken by a loud second or by a lost span.
    auto lostAt = summary.lost.cbegin();
    qsizetype runStart = -1;
    const auto endRun = [&](qsizetype end) {
        if (runStart >= 0 && (end - runStart) * 1000 > kLongSilenceMs) {
            verdict.silences.append(
                {summary.startOffsetMs(runStart * 1000), (end - runStart) * 1000});
        }
        runStart = -1;
    };
    // With a loss at 2500 ms, second 2 still belongs to the old run, which ends at i = 3; a new
    // one may start there.
    for (qsizetype i = 0; i < peaks.size(); ++i) {
        // A loss inside the second before this one ends the run there.
        for (; lostAt != summary.lost.cend() && lostAt->audioMs <= i * 1000; ++lostAt)
            endRun(i);
        if (peaks[i] < kSilenceThresholdDbfs) {
            if (runStart < 0)
                runStart = i;
        } else {
            endRun(i);
        }
    }
    // A run reaching the last second has met nothing that closes it.
    endRun(peaks.size());
    return verdict;
}

QString RecordingSpanText(const QDateTime& start, const RecordingSpan& span) {
    const QDateTime from = start.addMSecs(span.startMs);
    const QDateTime to = start.addMSecs(span.endMs());
    const auto minuteOf = [](const QDateTime& t) {
        return t.toString(QStringLiteral("yyyyMMddHHmm"));
    };
    // Within one minute, HH:mm would show the same time twice.
    const QString format =
        minuteOf(from) == minuteOf(to) ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
    return QStringLiteral("from %1 to %2").arg(from.toString(format), to.toString(format));
}

QString RecordingVerdictMessage(const QString& name, const QDateTime& start,
                                const RecordingVerdict& verdict) {
    const auto spans = [&](const QList<RecordingSpan>& list) {
        QStringList texts;
        for (const RecordingSpan& span : list)
            texts << RecordingSpanText(start, span);
        return texts.join(QStringLiteral(", "));
    };
    // Stays empty for a verdict without silences or gaps, so call this only when there is
    // something to report.
    QStringList what;
    if (verdict.silentThroughout)
        what << QStringLiteral("was silent throughout");
    else if (!verdict.silences.isEmpty())
        what << QStringLiteral("was silent ") + spans(verdict.silences);
    if (verdict.hasGaps())
        what << QStringLiteral("lost its input ") + spans(verdict.gaps);
    // One arg() call fills all places at once, so a "%2" inside the name stays as it is.
    return QStringLiteral("The recording of %1 on %2 %3.")
        .arg(name, start.date().toString(QStringLiteral("yyyy-MM-dd")),
             what.join(QStringLiteral(" and ")));
}
