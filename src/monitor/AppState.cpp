/*
 * Maps each cycle state to the fixed English text of the state line; Idle and Playing read as
 * inactive, the other states as active. The two blanks after "Active" keep its colon in the same
 * column as that of "Inactive:".
 */
#include "AppState.h"

QString AppStateText(TAppState state) {
    switch (state) {
    case Waiting:
        return QStringLiteral("Active  : Waiting");
    case Recording:
        return QStringLiteral("Active  : Recording");
    case RecordDone:
        return QStringLiteral("Active  : RecordDone");
    case Encoding:
        return QStringLiteral("Active  : Encoding");
    case FTPConnecting:
        return QStringLiteral("Active  : FTPConnecting");
    case FTPChDir:
        return QStringLiteral("Active  : FTPChDir");
    case FTPPrepared:
        return QStringLiteral("Active  : FTPPrepared");
    case FTPUploading:
        return QStringLiteral("Active  : FTPUploading");
    case FTPDisconnecting:
        return QStringLiteral("Active  : FTPDisconnecting");
    case Idle:
        return QStringLiteral("Inactive: Idle");
    case Playing:
        return QStringLiteral("Inactive: Playing");
    }
    // Reached only by a number outside the enumeration; the caller then gets a null string.
    return {};
}
