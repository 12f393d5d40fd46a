#pragma once

#include <QDateTime>
#include <QString>

// One thing the engine tells the user, as data: what happened, to which
// programme and file, and the words the user reads. The log, the desktop
// notices and the user's own command are fed these, never parsed text.
struct Notice {
    enum class Kind {
        Armed,     // monitoring waits for a programme's next start
        Started,   // a capture began
        Recorded,  // a capture ended and its WAV is whole
        Converted, // the MP3 is made
        Uploaded,  // the MP3 is on the server
        Failed,    // a stage of a recording failed (see stage)
        Retry,     // work left from earlier is tried again
        Missed,    // a programme passed unrecorded (the message says why)
        Warning,   // a recording is not whole, the disk is short, and the like
        Error,     // a failure that belongs to no recording's stage
        Info,      // anything else worth keeping in the log
    };
    // Where the words also show; a notice is logged either way.
    enum class Shown {
        LogOnly,
        ErrorBox,
        MessageBox,
        StatusLine,
    };

    Kind kind = Kind::Info;
    QString programme;         // its name; empty when the notice is about no programme
    QString file;              // the recording's MP3 (or its WAV while it has none), full path
    QString message;           // the words the user reads
    QString reason;            // for Failed: the failure's own words, when message says more
    QString stage;             // for Failed: "record", "convert" or "upload"
    int tries = 0;             // for a failed upload: how many tries failed so far
    bool longWaitNext = false; // for a failed upload: the next try is a long way off
    QDateTime nextTry;         // for a failed conversion or upload: when it is tried again
    Shown shown = Shown::LogOnly;
};

// The word that names a kind in the log ("uploaded", "failed", ...).
QString NoticeKindWord(Notice::Kind kind);
// The event the user's command hears of (recorded, uploaded, failed, missed,
// warning; an Error is a warning to it); empty for a notice it is not run for.
QString NoticeCommandEvent(Notice::Kind kind);
