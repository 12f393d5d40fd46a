#pragma once

#include "CycleEngine.h"

// What no driver may do: set the state line by hand. For the tests of what
// the window shows in a state that real work reaches only at a moment hard
// to catch (an FTP stage at a Monitor Stop, say).
struct CycleEngineTestAccess {
    static void setState(CycleEngine& engine, TAppState state) { engine.SetAppState(state); }
};
