#!/usr/bin/python3
"""Reads a podcast feed as a podcast app does (feedparser) and checks it.

Usage: feed_check.py [--details] <feed address or file> <episodes> <served directory>
Each episode must have an enclosure of type audio/mpeg whose length is the
exact size of the file it names in the served directory, a date and a guid.
Prints the enclosures' file names, newest first; with --details each line
also holds the guid, the date (epoch seconds), the length in seconds (0
when the feed gives none) and the date as written, tab-separated."""
import calendar
import os
import sys
import urllib.parse

import feedparser

args = sys.argv[1:]
details = args[:1] == ["--details"]
if details:
    args = args[1:]
url, wanted, served = args[0], int(args[1]), args[2]
feed = feedparser.parse(url)
if feed.bozo:
    sys.exit("the feed is not well-formed: %s" % feed.bozo_exception)
if len(feed.entries) != wanted:
    sys.exit("the feed lists %d episodes, not %d" % (len(feed.entries), wanted))
for entry in feed.entries:
    if len(entry.enclosures) != 1:
        sys.exit("%s: %d enclosures" % (entry.get("title"), len(entry.enclosures)))
    enclosure = entry.enclosures[0]
    name = urllib.parse.unquote(urllib.parse.urlparse(enclosure.href).path.rsplit("/", 1)[1])
    path = os.path.join(served, name)
    if enclosure.type != "audio/mpeg":
        sys.exit("%s: type %s" % (name, enclosure.type))
    if not os.path.isfile(path) or int(enclosure.length) != os.path.getsize(path):
        sys.exit("%s: length %s, on the server %s" % (
            name, enclosure.length, os.path.getsize(path) if os.path.isfile(path) else "no file"))
    if not entry.get("published_parsed") or not entry.get("id"):
        sys.exit("%s: no date or no guid" % name)
    if not details:
        print(name)
        continue
    # itunes:duration as the program writes it: [h:]m:ss
    seconds = 0
    for part in entry.get("itunes_duration", "0").split(":"):
        seconds = seconds * 60 + int(part)
    print("%s\t%s\t%d\t%d\t%s" % (name, entry.id, calendar.timegm(entry.published_parsed), seconds,
                                entry.published))
