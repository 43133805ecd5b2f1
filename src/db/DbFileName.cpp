// SPDX-License-Identifier: GPL-3.0-or-later
#include "db/DbFileName.h"

#include "platform/Files.h"

#include <QStringList>

QString dbFileNameProblem(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("Bitte einen Namen für die Datenbank angeben.");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')))
        return QStringLiteral("Der Datenbankname „%1“ enthält einen Schrägstrich. Bitte nur "
                              "einen Dateinamen ohne Ordner angeben; die Datenbank wird immer im "
                              "Ordner Datenbanken angelegt.")
            .arg(name);
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("„%1“ ist kein gültiger Datenbankname: so heißt ein Ordner.")
            .arg(name);
    for (const QChar c : name) {
        // C0, DEL and C1: a file name with them cannot be typed or shown safely.
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
            return QStringLiteral("Der Datenbankname enthält ein Steuerzeichen (etwa einen "
                                  "Zeilenumbruch oder Tabulator). Bitte nur druckbare Zeichen "
                                  "verwenden.");
    }
    if (name.startsWith(QLatin1Char('.')))
        return QStringLiteral("Der Datenbankname „%1“ beginnt mit einem Punkt: eine solche Datei "
                              "wäre versteckt und in der Dateiliste nicht zu sehen.")
            .arg(name);
    // SQLite keeps its side files next to a database under these endings; a
    // database so named would be hidden and could be taken for one of them.
    for (const QString& ending : sqliteSideFileEndings()) {
        if (name.endsWith(ending))
            return QStringLiteral("Der Datenbankname „%1“ endet auf „%2“: so heißen die "
                                  "Begleitdateien einer Datenbank. Bitte einen anderen Namen "
                                  "wählen.")
                .arg(name, ending);
    }
    const QByteArray utf8 = name.toUtf8();
    // A lone surrogate would reach the disk as another name than the one shown.
    if (QString::fromUtf8(utf8) != name)
        return QStringLiteral("Der Datenbankname enthält ungültige Zeichen.");
    const qsizetype bytes = utf8.size();
    if (bytes > kMaxDbFileNameBytes)
        return QStringLiteral("Der Datenbankname ist zu lang: er hat %1 Byte, erlaubt sind "
                              "höchstens %2, damit neben der Datenbank auch ihre Begleitdateien "
                              "angelegt werden können.")
            .arg(bytes)
            .arg(kMaxDbFileNameBytes);
    return QString();
}
