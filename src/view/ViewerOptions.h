// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The command line of travik-view, read before any window exists, so that
// --help, --version and a wrong command line need no display.

#include <QByteArray>
#include <QList>
#include <QString>

struct ViewerOptions
{
    QString file;       // a log to open at start
    QString screenshot; // save a picture of the window as PNG, then end
    bool follow = false;
    bool help = false;
    bool version = false;
    QString error; // German; set when the command line is wrong
};

// The arguments without the program name, as bytes: one that is not valid
// text (UTF-8) is refused, since as text it would name another file.
ViewerOptions parseViewerOptions(const QList<QByteArray>& arguments);
QString viewerHelpText();
