#pragma once

#include "CycleEngine.h"

#include <QTest>

// A recording that a tick stopped becomes whole off the event thread, and its
// record follows through the event loop. A test that ticks by hand lets that
// happen before its next tick, as the time between real ticks would.
[[nodiscard]] inline bool LetStoppedRecordingsFinish(const CycleEngine& engine) {
    return QTest::qWaitFor([&] { return !engine.isFinishingARecording(); }, 10000);
}
