#pragma once

#include "../engine/EngineFixture.h"

#include <QFile>
#include <QTest>

// A folder set up for whole days: post 09:30 for 0 h 00 min (a 20 s window),
// the converter beside it, the first row's account pointing at a server of
// the test's, monitoring on.
struct Days : EngineFixture {
    struct Account {
        QString server; // as the Server field holds it: "127.0.0.1", "sftp://127.0.0.1:2222"
        QString user;
        QString password;
        QString uploadPath;
    };

    explicit Days(const Account& account, quint16 ftpPort = 21,
                  std::optional<FtpClient::Timeouts> timeouts = {})
        : EngineFixture("2007-12-23 09:00:00.000", ftpPort, timeouts) {
        QFile::link("/usr/bin/ffmpeg", dir.filePath("ffmpeg.exe"));
        setPost("20070101", "0930", "0", "00");
        TFtpSession session = engine->account(1);
        session.Server = account.server;
        session.UserName = account.user;
        session.Password = account.password;
        session.UploadPath = account.uploadPath;
        engine->setAccount(1, session);
        engine->StartMonitoring();
    }

    // Records the day's window and lets the stages run until the cycle is back.
    void runDay(const QString& date = QStringLiteral("2007-12-23")) {
        tickAt(qPrintable(date + " 09:29:50.001"));
        QCOMPARE(engine->state(), Recording);
        tickAt(qPrintable(date + " 09:30:10.001"));
        QCOMPARE(engine->state(), RecordDone);
        QVERIFY(QTest::qWaitFor(
            [&] {
                tick();
                return engine->state() == Waiting;
            },
            60000));
    }

    // The day's MP3, as the first row names it.
    static QString mp3(const QString& date = QStringLiteral("2007-12-23")) {
        return QDate::fromString(date, u"yyyy-MM-dd").toString(u"yyMMdd") +
               QStringLiteral("-0930-KBS1.mp3");
    }
};
