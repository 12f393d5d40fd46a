#pragma once

#include "DateTime.h"

// The texts of the first monitoring post, as typed.
struct PostTexts {
    QString startDate;  // YYYYMMDD
    QString startTime;  // HHMM
    QString lengthHour; // whole hours, 0..23
    QString lengthMin;  // minutes, 0..59
};

// The next start and end of the recording window, each rolled forward to its
// next daily occurrence on its own against `now`; 0 when the post cannot be
// read. The end is not derived from the rolled start: that is what lets a
// window run over midnight and keeps a late start from recording half a window.
TDateTime NextWindowStart(const PostTexts& post, TDateTime startMargin, TDateTime now);
TDateTime NextWindowEnd(const PostTexts& post, TDateTime endMargin, TDateTime now);
