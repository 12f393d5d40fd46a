#pragma once

#include <QString>
#include <optional>

// The one integer grammar of the program, shared by the post's fields and the
// settings file: leading blanks (spaces), one optional "+" or "-", then decimal
// digits, or hexadecimal ones after "$" or "0x"/"0X". An empty text, a sign
// or a prefix alone, any trailing character (a blank too) and a value outside
// the signed 32-bit range are no integer.
std::optional<qint32> ParseInt32(const QString& text);
