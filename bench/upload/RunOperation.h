#pragma once

#include "FtpClient.h"

#include <QEventLoop>
#include <exception>

// Runs one operation of the client to its end, with the event loop turning;
// returns the failure it ended with, or null.
template <typename Start>
std::exception_ptr RunOperation(FtpClient& client, void (FtpClient::*finished)(std::exception_ptr),
                                Start start) {
    QEventLoop loop;
    std::exception_ptr failure;
    auto link = QObject::connect(&client, finished, &loop, [&](std::exception_ptr f) {
        failure = f;
        loop.quit();
    });
    start();
    loop.exec();
    QObject::disconnect(link);
    return failure;
}
