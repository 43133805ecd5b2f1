// SPDX-License-Identifier: GPL-3.0-or-later
// make_log PATH: a new, empty log database, made by the engine.
#include "support/LogFiles.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    try {
        logfiles::makeLogDatabase(QString::fromLocal8Bit(argv[1]));
    } catch (const dao::Error& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
