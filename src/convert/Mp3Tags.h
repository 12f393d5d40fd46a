#pragma once

#include <QDateTime>
#include <QString>

// What an MP3 says about itself in a player or a podcast list: the programme
// and the day it was recorded, rather than a bare file name.
struct Mp3Tags {
    QString programme;    // the programme name, as the post names it
    QDateTime recordedAt; // local start of the recording
};

// Writes ID3v2.4 tags into the MP3 file at path: title "<programme>
// <yyyy-MM-dd>", album and artist "<programme>", the recording time (TDRC,
// "yyyy-MM-ddTHH:mm:ss") and the genre "Radio". Other tags in the file are
// replaced. The tag takes the place of the converter's own at the head of the
// file, made larger there by the file system where it needs more room, so
// that the audio is not written again (elsewhere the file is written anew
// beside it, as "<name>-tagging.mp3", and takes its place once whole). A
// failure leaves the file as it was. Returns an empty text when it worked,
// else what went wrong, for the user.
QString WriteMp3Tags(const QString& path, const Mp3Tags& tags);
