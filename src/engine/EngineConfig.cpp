#include "EngineConfig.h"

RecordingFormat RecordingFormatOf(quint8 recQuality) {
    switch (recQuality) {
    case 1:
        return {2, 22050};
    case 2:
        return {1, 11025};
    default:
        return {2, 44100};
    }
}

EngineConfig EngineConfigFrom(const ProgramSettings& stored) {
    EngineConfig config;
    config.format = RecordingFormatOf(recQualityFromRecMode(stored.RecMode).value_or(0));
    config.keepDays = stored.KeepDays;
    EngineConfig::Row& first = config.rows[0];
    first.post = {stored.StartDate, stored.StartTime, stored.LengthHour, stored.LengthMin};
    first.account = stored.Session;
    first.active = true;
    config.notifyCommand = stored.NotifyCommand;
    if (const auto& second = stored.Programme2) {
        EngineConfig::Row& row = config.rows[1];
        row.post = {second->StartDate, second->StartTime, second->LengthHour, second->LengthMin};
        row.account = second->Session;
        row.active = second->Active;
    }
    return config;
}
