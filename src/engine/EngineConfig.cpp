#include "EngineConfig.h"

#include "FtpTransport.h"
#include "SftpKeyFile.h"
#include "WebAddress.h"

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

Weekdays WeekdaysFromStored(const QString& text) {
    return Weekdays::fromText(text).value_or(Weekdays());
}

QStringList WeekdaysNotices(const ProgramSettings& stored) {
    QStringList notices;
    const auto check = [&](int programme, const QString& text) {
        if (!text.isEmpty() && !Weekdays::fromText(text))
            notices << QStringLiteral("The settings file's weekdays=%1 in [program%2] names no "
                                      "days (it takes the digits 1 for Monday to 7 for Sunday, "
                                      "such as 12345): the programme is recorded every day.")
                           .arg(text)
                           .arg(programme);
    };
    check(1, stored.Weekdays);
    if (stored.Programme2)
        check(2, stored.Programme2->Weekdays);
    return notices;
}

QList<Notice> SettingsNotices(const ProgramSettings& stored, const QString& settingsPath) {
    QList<Notice> notices;
    const auto line = [&](int programme, const char* key, const QString& words) {
        return QStringLiteral("The settings file \"%1\", [program%2] %3: %4")
            .arg(settingsPath, QString::number(programme), QLatin1String(key), words);
    };
    const auto check = [&](int programme, const TFtpSession& session) {
        const QString name =
            session.Name.isEmpty() ? QStringLiteral("programme %1").arg(programme) : session.Name;
        Notice notice;
        notice.kind = Notice::Kind::Warning;
        notice.programme = session.Name;
        if (!session.WebAddress.trimmed().isEmpty()) {
            if (const auto problem = WebAddressProblem(session.WebAddress)) {
                notice.message = line(programme, "webAddress", *problem) +
                                 QStringLiteral(" No feed of %1 is published until it is put "
                                                "right, in Setup or in the file; its recordings "
                                                "are uploaded as before.")
                                     .arg(name);
                notice.shown = Notice::Shown::ErrorBox;
                notices << notice;
            }
        }
        if (IsSftpServer(session.Server))
            if (const auto exposed = SftpKeyFileExposure(session.KeyFile)) {
                notice.message = line(programme, "keyFile", *exposed);
                notice.shown = Notice::Shown::MessageBox;
                notices << notice;
            }
    };
    check(1, stored.Session);
    if (stored.Programme2)
        check(2, stored.Programme2->Session);
    return notices;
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
    first.weekdays = WeekdaysFromStored(stored.Weekdays);
    first.input = stored.Input;
    if (const auto& second = stored.Programme2) {
        EngineConfig::Row& row = config.rows.emplace_back();
        row.number = 2;
        row.post = {second->StartDate, second->StartTime, second->LengthHour, second->LengthMin};
        row.account = second->Session;
        row.active = second->Active;
        row.weekdays = WeekdaysFromStored(second->Weekdays);
        row.input = second->Input;
    }
    return config;
}
