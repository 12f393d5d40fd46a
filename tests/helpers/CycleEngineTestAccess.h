#pragma once

#include "CycleEngine.h"

// What no driver may do: set the state line, and report an upload's
// progress, by hand. For the tests of what the window shows in a state that
// real work reaches only at a moment hard to catch (an FTP stage at a
// Monitor Stop, an empty file's upload).
struct CycleEngineTestAccess {
    static void setState(CycleEngine& engine, TAppState state) { engine.SetAppState(state); }
    static void progressBegin(CycleEngine& engine, qint64 total) { engine.progressBegin(total); }
    static void progressEnd(CycleEngine& engine) { engine.progressEnd(); }
};
