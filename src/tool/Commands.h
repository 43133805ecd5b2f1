// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The commands of travik-tool; each takes the arguments after its name and
// returns the exit code.
namespace tool {

int exportCommand(const QStringList& args);
int checkCommand(const QStringList& args);
int backupCommand(const QStringList& args);
int statsCommand(const QStringList& args);
int pgCreateCommand(const QStringList& args);

QString exportHelp();
QString checkHelp();
QString backupHelp();
QString statsHelp();
QString pgCreateHelp();

} // namespace tool
