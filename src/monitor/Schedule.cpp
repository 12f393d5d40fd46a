#include "Schedule.h"

namespace {

std::optional<TDateTime> PostStart(const PostTexts& post, TDateTime now) {
    // The post is read on every tick, ten times a second for months, and it
    // almost never changes: the last reading is kept with the texts it was
    // made from (and the year, which a date without one takes), so that a
    // change is still seen at the very next tick.
    struct Reading {
        QString startDate, startTime;
        int year = 0;
        std::optional<TDateTime> start;
    };
    thread_local Reading last;
    const int year = DecodeDateTime(now).date.year();
    if (year == last.year && post.startDate == last.startDate &&
        post.startTime == last.startTime)
        return last.start;
    const QString text =
        DateTextToSlashed(post.startDate) + u' ' + TimeTextToColons(post.startTime);
    last = {post.startDate, post.startTime, year, ParseDateTimeText(text, year)};
    return last.start;
}

} // namespace

TDateTime NextWindowStart(const PostTexts& post, TDateTime startMargin, TDateTime now) {
    const auto start = PostStart(post, now);
    if (!start)
        return 0;
    return NextOccurrence(*start - startMargin, now);
}

TDateTime NextWindowEnd(const PostTexts& post, TDateTime endMargin, TDateTime now) {
    const auto start = PostStart(post, now);
    if (!start)
        return 0;
    const qint32 hours = TextToIntOrZero(post.lengthHour);
    const qint32 minutes = TextToIntOrZero(post.lengthMin);
    if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
        return 0;
    return NextOccurrence(*start + hours / 24.0 + minutes / 1440.0 + endMargin, now);
}

std::optional<RecordingWindow> WindowUnderWay(const PostTexts& post, TDateTime startMargin,
                                              TDateTime endMargin, TDateTime now) {
    const TDateTime start = NextWindowStart(post, startMargin, now);
    const TDateTime end = NextWindowEnd(post, endMargin, now);
    if (start == 0 || end == 0)
        return std::nullopt;
    // A window is under way when its end comes before the next start; the
    // start it had is a day before the next one, on the wall clock.
    if (DateTimeToMs(now) >= DateTimeToMs(end) || DateTimeToMs(end) >= DateTimeToMs(start))
        return std::nullopt;
    return RecordingWindow{start - 1.0, end};
}

QList<RecordingWindow> WindowsBetween(const PostTexts& post, TDateTime startMargin,
                                      TDateTime endMargin, TDateTime from, TDateTime to,
                                      int limit) {
    QList<RecordingWindow> windows;
    constexpr TDateTime pastTheGrace = 61.0 / 86400.0; // NextOccurrence keeps a start a minute
    TDateTime after = from;
    while (windows.size() < limit) {
        const TDateTime start = NextWindowStart(post, startMargin, after);
        if (start == 0 || DateTimeToMs(start) >= DateTimeToMs(to))
            break;
        after = start + pastTheGrace;
        // A run at `from` starts only a window whose start lies strictly
        // before it; one that starts at that very instant was not begun.
        if (DateTimeToMs(start) < DateTimeToMs(from))
            continue;
        const TDateTime end = NextWindowEnd(post, endMargin, start);
        if (end == 0 || DateTimeToMs(end) >= DateTimeToMs(to))
            break;
        windows.append({start, end});
    }
    return windows;
}
