#pragma once

#include "Schedule.h"

#include <QStringList>

// What keeps one row of the monitoring post from being scheduled as the user
// meant it: one sentence for each field that is wrong, in the row's order
// (From, Len hours, Len minutes, Start Date), naming the field and quoting
// what it holds; empty when the row is fine. The schedule reads a field it
// cannot make sense of as midnight or 0 without a word, so a post is checked
// before monitoring starts.
QStringList PostProblems(const PostTexts& post);
