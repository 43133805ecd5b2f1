// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/ViewerOptions.h"

#include <QFile>
#include <QStringList>

// Reads the command line in two passes. The first turns every argument into text and refuses one
// that does not survive the way back to bytes; the second goes through the texts from left to
// right and fills the options. The first error ends the work and is returned in error, beside
// whatever was already set, so callers have to look at error first.
ViewerOptions parseViewerOptions(const QList<QByteArray>& arguments)
{
    ViewerOptions o;
    QStringList args;
    for (const QByteArray& a : arguments) {
        const QString decoded = QFile::decodeName(a);
        // Bytes that are not valid text are replaced in decoding, so encoding them again gives
        // other bytes than came in.
        if (QFile::encodeName(decoded) != a) {
            o.error = QStringLiteral("Das Argument „%1“ ist kein gültiger Text (UTF-8) und lässt "
                                     "sich nicht genau darstellen; es könnte eine andere Datei "
                                     "treffen. Bitte die Datei umbenennen.")
                          .arg(QString::fromLatin1(a.toPercentEncoding("/ .-_~")));
            return o;
        }
        args << decoded;
    }
    bool onlyFiles = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // A lone "-" counts as a file name, and after "--" so does a name such as "-x.db".
        if (onlyFiles || !a.startsWith(QLatin1Char('-')) || a == QLatin1String("-")) {
            if (!o.file.isEmpty()) {
                o.error = QStringLiteral("Es kann nur eine Datei geöffnet werden, nicht „%1“ "
                                         "und „%2“.")
                              .arg(o.file, a);
                return o;
            }
            o.file = a;
        } else if (a == QLatin1String("--")) {
            onlyFiles = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        } else if (a == QLatin1String("--follow")) {
            o.follow = true;
        } else if (a == QLatin1String("--screenshot") ||
                   a.startsWith(QLatin1String("--screenshot="))) {
            // "--screenshot=a=b.png" gives "a=b.png", all after the first "="; "--screenshot
            // a.png" takes the next argument, and ++i keeps that from being read as the log to
            // open.
            QString value;
            if (a.contains(QLatin1Char('=')))
                value = a.section(QLatin1Char('='), 1);
            else if (i + 1 < args.size())
                value = args[++i];
            if (value.isEmpty()) {
                o.error = QStringLiteral("--screenshot fehlt die Datei für das Bild.");
                return o;
            }
            o.screenshot = value;
        } else {
            o.error = QStringLiteral("Unbekannte Option „%1“.").arg(a);
            return o;
        }
    }
    // Asked only after the loop, because the file may stand after --follow.
    if (o.follow && o.file.isEmpty())
        o.error = QStringLiteral("--follow braucht eine Datei, der gefolgt werden soll.");
    return o;
}

QString viewerHelpText()
{
    return QStringLiteral(
        "Aufruf: travik-view [OPTIONEN] [DATEI]\n"
        "\n"
        "Zeigt eine Log-Datenbank von Travik als Diagramm: die Analogwerte als Linien,\n"
        "die digitalen Ereignisse als Zeitleiste darunter. Ohne DATEI zeigt das Fenster\n"
        "die Datenbanken im Ordner „Datenbanken“, den auch Travik benutzt.\n"
        "Die Datei wird nur gelesen und nie verändert.\n"
        "\n"
        "  --follow             neue Datensätze zeigen, während Travik in DATEI schreibt\n"
        "  --screenshot DATEI   ein Bild des Fensters als PNG speichern und enden\n"
        "  --help               diese Hilfe\n"
        "  --version            die Version\n");
}
