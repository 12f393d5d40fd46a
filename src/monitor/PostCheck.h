#pragma once

#include "Schedule.h"

#include <QList>
#include <QStringList>
#include <optional>

// What keeps one row of the monitoring post from being scheduled as the user
// meant it: one sentence for each field that is wrong, in the row's order
// (From, Len hours, Len minutes, Start Date), naming the field and quoting
// what it holds; empty when the row is fine. The schedule reads a field it
// cannot make sense of as midnight or 0 without a word, so a post is checked
// before monitoring starts.
QStringList PostProblems(const PostTexts& post);

// A field of a row that Monitor Start would refuse, with its sentence.
struct PostProblem {
    int row = 1;      // 1 or 2
    QString key;      // its key in the row's section of the settings file: "startTime", ...
    QString sentence; // as PostProblems says it
    // "Row 1: From holds ...", as the window's box says it.
    QString rowText() const;
};

// The post as monitoring checks it before it starts: the first row always,
// the second when it is monitored (`second`: its texts while its box is
// ticked). The window and the service both start monitoring only when this
// is empty, so neither records at a time nobody chose.
QList<PostProblem> MonitoredPostProblems(const PostTexts& first,
                                         const std::optional<PostTexts>& second);
