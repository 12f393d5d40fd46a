#pragma once

#include "DateTime.h"

#include <QList>
#include <optional>

// The texts of the first monitoring post, as typed.
struct PostTexts {
    QString startDate;  // YYYYMMDD
    QString startTime;  // HHMM
    QString lengthHour; // whole hours, 0..23
    QString lengthMin;  // minutes, 0..59
    bool operator==(const PostTexts&) const = default;
};

// The next start and end of the recording window, each rolled forward to its
// next daily occurrence on its own against `now`; 0 when the post cannot be
// read. The end is not derived from the rolled start: that is what lets a
// window run over midnight and keeps a late start from recording half a window.
TDateTime NextWindowStart(const PostTexts& post, TDateTime startMargin, TDateTime now);
TDateTime NextWindowEnd(const PostTexts& post, TDateTime endMargin, TDateTime now);

// One daily occurrence of the recording window, margins included.
struct RecordingWindow {
    TDateTime start;
    TDateTime end;
};

// The window the wall clock is in at `now`, once the start has rolled on to
// the next day (a minute after it passed), for a run that must record the
// rest of a programme that is still on; nothing when no window is under way.
std::optional<RecordingWindow> WindowUnderWay(const PostTexts& post, TDateTime startMargin,
                                              TDateTime endMargin, TDateTime now);

// The windows that began after `from` and ended before `to`, oldest first,
// at most `limit` of them: the programmes nobody was there to record.
QList<RecordingWindow> WindowsBetween(const PostTexts& post, TDateTime startMargin,
                                      TDateTime endMargin, TDateTime from, TDateTime to,
                                      int limit);
