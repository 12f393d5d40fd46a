#pragma once

#include <QString>
#include <chrono>

// How a time stands in a failure text, shared by the control and the data
// connection so that both name their deadlines alike.

// Whole seconds once there are ten or more: a budget that grows with the
// file's size would otherwise read "129.799 seconds".
inline QString SecondsText(std::chrono::milliseconds timeout) {
    const double value = std::chrono::duration<double>(timeout).count();
    return value >= 10 ? QString::number(qRound64(value)) : QString::number(value);
}
