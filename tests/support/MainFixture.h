// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "board/mod8055.h"
#include "db/modFkt.h"
#include "main/frmMain.h"
#include "platform/MessageSink.h"
#include "platform/Platform.h"
#include "platform/VirtualScheduler.h"
#include "support/FakeBoard.h"

#include <QDir>
#include <QTemporaryDir>
#include <memory>

// The main window on virtual time, a fake board and a data folder of its own.
struct MainFixture
{
    // tempBase: where the data folder goes, e.g. a RAM disk for long runs.
    explicit MainFixture(const QDateTime& start = QDateTime(QDate(2026, 12, 18), QTime(12, 0, 0)),
                         bool makeFolder = true, const QString& tempBase = QDir::tempPath())
        : dir(tempBase + QStringLiteral("/travik-XXXXXX")), scheduler(start)
    {
        dataFolder = dir.filePath(QStringLiteral("Datenbanken"));
        if (makeFolder)
            QDir().mkpath(dataFolder);
        platform = std::make_unique<Platform>(Platform{scheduler, scheduler, sink, dataFolder});
        auto b = std::make_shared<std::unique_ptr<FakeBoard>>(std::make_unique<FakeBoard>());
        fake = b->get();
        board = std::make_unique<mod8055>([this, b]() -> std::unique_ptr<board::BoardDriver> {
            ++driversMade;
            return std::move(*b);
        });
        window = std::make_unique<frmMain>(*platform, *board, fkt);
    }

    // Connects and returns the fake board behind it.
    FakeBoard& connect()
    {
        window->lblCon_Click(0);
        return *fake;
    }

    QTemporaryDir dir;
    QString dataFolder;
    VirtualScheduler scheduler;
    ListMessageSink sink;
    std::unique_ptr<Platform> platform;
    // Exists before the first driver call, so a test can set it up.
    FakeBoard* fake = nullptr;
    int driversMade = 0;
    std::unique_ptr<mod8055> board;
    modFkt fkt;
    std::unique_ptr<frmMain> window;
};
