#include "Schedule.h"

namespace {

std::optional<TDateTime> PostStart(const PostTexts& post, TDateTime now) {
    const QString text =
        DateTextToSlashed(post.startDate) + u' ' + TimeTextToColons(post.startTime);
    return ParseDateTimeText(text, DecodeDateTime(now).date.year());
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
