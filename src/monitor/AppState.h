#pragma once

#include <QString>

// The states of the daily cycle; the numbers are fixed.
enum TAppState : quint8 {
    Waiting = 0,
    Recording = 1,
    RecordDone = 2,
    Encoding = 3,
    FTPConnecting = 4,
    FTPChDir = 5,
    FTPPrepared = 6,
    FTPUploading = 7, // part of the set, but the upload runs in FTPPrepared
    FTPDisconnecting = 8,
    Idle = 9,
    Playing = 10,
};

// The text of the state line: "Active  : Waiting", "Inactive: Idle", ...
QString AppStateText(TAppState state);
