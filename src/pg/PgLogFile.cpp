// SPDX-License-Identifier: GPL-3.0-or-later
#include "pg/PgLogFile.h"

#include "db/Dao.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <libpq-fe.h>

namespace pg {

namespace {

// A descriptor is a few lines; anything bigger is some other file.
constexpr qint64 kMaxLogFileBytes = 64 * 1024;

QString quoted(const QString& s)
{
    return QStringLiteral("„") + s + QStringLiteral("“");
}

[[noreturn]] void refuse(const QString& message)
{
    throw dao::Error(message);
}

// "1GiB", "512 MiB", "100000": bytes, or -1.
qint64 parseSize(const QString& text)
{
    // At most 15 digits always fit a qint64, so the conversion below cannot fail. Case counts:
    // "1GiB" matches, "1gib" does not. Without a unit the number means bytes.
    static const QRegularExpression re(
        QStringLiteral("^([0-9]{1,15})\\s*(B|KiB|MiB|GiB|TiB|kB|KB|MB|GB|TB)?$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return -1;
    const qint64 n = m.captured(1).toLongLong();
    const QString unit = m.captured(2);
    qint64 factor = 1;
    // Units with an i are powers of 1024, the others powers of 1000: 1KiB is 1024 bytes, 1KB and
    // 1kB are 1000.
    if (unit == QLatin1String("KiB"))
        factor = qint64(1) << 10;
    else if (unit == QLatin1String("MiB"))
        factor = qint64(1) << 20;
    else if (unit == QLatin1String("GiB"))
        factor = qint64(1) << 30;
    else if (unit == QLatin1String("TiB"))
        factor = qint64(1) << 40;
    else if (unit == QLatin1String("kB") || unit == QLatin1String("KB"))
        factor = 1000;
    else if (unit == QLatin1String("MB"))
        factor = 1000 * 1000;
    else if (unit == QLatin1String("GB"))
        factor = 1000 * 1000 * 1000;
    else if (unit == QLatin1String("TB"))
        factor = qint64(1000) * 1000 * 1000 * 1000;
    // Dividing the bound instead of multiplying first avoids an overflow. For TiB the bound is
    // 2^62 / 2^40 = 4194304, so 4194305TiB gives -1.
    if (n > (qint64(1) << 62) / factor)
        return -1;
    return n * factor;
}

} // namespace

bool isServerLogPath(const QString& path)
{
    // Only the name is looked at, and case counts; the file need not exist.
    return path.endsWith(QLatin1String(kLogFileSuffix));
}

QString LogFile::fileName() const
{
    return QFileInfo(path).fileName();
}

QString LogFile::spoolPath() const
{
    const QFileInfo info(path);
    // /data/Labor.pglog gives /data/.Labor.pglog.spool. The absolute folder keeps the result valid
    // if the working directory changes later.
    return info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".spool");
}

// Returns the first problem found. The checks go from cheap to thorough, and nothing here contacts
// a server.
QString uriProblem(const QString& uri, const QString& where)
{
    if (uri.isEmpty())
        return QStringLiteral("Die Verbindungsangabe (uri) %1 ist leer.").arg(where);
    // PQconninfoParse would also take the form "host=... dbname=...", so the prefix must be
    // checked separately to allow URIs only.
    if (!uri.startsWith(QLatin1String("postgresql://")) &&
        !uri.startsWith(QLatin1String("postgres://")))
        return QStringLiteral("Die Verbindungsangabe (uri) %1 ist keine PostgreSQL-URI: sie muss "
                              "mit postgresql:// beginnen, etwa "
                              "postgresql://benutzer@server:5432/datenbank?sslmode=verify-full.")
            .arg(where);
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.toUtf8().constData(), &error);
    if (!options) {
        QString why = error ? QString::fromUtf8(error).trimmed() : QString();
        // error may still be null here; PQfreemem accepts that.
        PQfreemem(error);
        // libpq quotes the part it stumbled on, which may be a password.
        const bool mayHoldSecret = uri.contains(QLatin1Char('@')) ||
                                   uri.contains(QLatin1String("password"), Qt::CaseInsensitive);
        return QStringLiteral("Die Verbindungsangabe (uri) %1 ist keine gültige PostgreSQL-URI%2. "
                              "Erwartet wird etwa "
                              "postgresql://benutzer@server:5432/datenbank?sslmode=verify-full.")
            .arg(where, why.isEmpty() || mayHoldSecret
                            ? QString()
                            : QStringLiteral(" (") + why + QLatin1Char(')'));
    }
    bool password = false;
    // The list ends with an entry whose keyword is null. Going through the parsed options finds a
    // password in either place, before the @ or as a parameter after the question mark.
    for (PQconninfoOption* o = options; o->keyword; ++o) {
        // val is null for options the URI does not set, so a password from the environment or from
        // ~/.pgpass does not count here.
        if (o->val &&
            (qstrcmp(o->keyword, "password") == 0 || qstrcmp(o->keyword, "sslpassword") == 0))
            password = true;
    }
    // Freed before the verdict is returned, so both ways out below release it.
    PQconninfoFree(options);
    if (password)
        return QStringLiteral("Die Verbindungsangabe (uri) %1 enthält ein Passwort. Ein Passwort "
                              "gehört nicht hierher: bitte es aus der URI entfernen und in "
                              "~/.pgpass (oder der Datei, die PGPASSFILE nennt) hinterlegen.")
            .arg(where);
    return QString();
}

QString schemaProblem(const QString& schema, const QString& where)
{
    // One first character and up to 62 more make 63, the usual limit of PostgreSQL, beyond which
    // it cuts names off. Lower case alone means the name is the same with and without quotes.
    static const QRegularExpression re(QStringLiteral("^[a-z_][a-z0-9_]{0,62}$"));
    if (schema.isEmpty())
        return QStringLiteral("Der Schemaname %1 ist leer.").arg(where);
    if (!re.match(schema).hasMatch())
        return QStringLiteral("Der Schemaname %1 %2 ist ungültig: erlaubt sind Kleinbuchstaben "
                              "a bis z, Ziffern und der Unterstrich, keine Ziffer am Anfang, "
                              "höchstens 63 Zeichen.")
            .arg(quoted(schema), where);
    // PostgreSQL keeps the prefix pg_ for itself, and a log in the view schema would mix its
    // tables with the views over all logs.
    if (schema.startsWith(QLatin1String("pg_")) || schema == QLatin1String("information_schema") ||
        schema == QLatin1String(kViewSchema))
        return QStringLiteral("Der Schemaname %1 %2 ist dem Server oder Travik vorbehalten. "
                              "Bitte einen anderen wählen.")
            .arg(quoted(schema), where);
    return QString();
}

// Goes through the file line by line and stops at the first error by throwing, so a LogFile that
// is returned has passed every check. The order of the entries is free.
LogFile readLogFile(const QString& path)
{
    LogFile f;
    f.path = path;
    const QString name = QDir::toNativeSeparators(path);
    const QString in = QStringLiteral("in %1").arg(quoted(QFileInfo(path).fileName()));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        refuse(QStringLiteral("Die Datei %1 kann nicht gelesen werden: %2.")
                   .arg(quoted(name), file.errorString()));
    // One byte more than allowed is enough to notice a file that is too big without loading all of
    // it.
    const QByteArray bytes = file.read(kMaxLogFileBytes + 1);
    if (bytes.size() > kMaxLogFileBytes)
        refuse(QStringLiteral("Die Datei %1 ist zu groß für eine Server-Angabe (.pglog): "
                              "sie hat mehr als %2 Byte.")
                   .arg(quoted(name))
                   .arg(kMaxLogFileBytes));
    const QString text = QString::fromUtf8(bytes);
    // Invalid bytes turn into replacement characters and no longer encode to the same bytes. A
    // lone 0xFC, the "ü" of Latin-1, is caught this way.
    if (text.toUtf8() != bytes)
        refuse(QStringLiteral("Die Datei %1 ist kein gültiger Text (UTF-8).").arg(quoted(name)));
    bool haveUri = false, haveSchema = false, haveLimit = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        // Trimming also removes the carriage return of Windows line ends.
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Only the first equals sign separates, so a URI ending in ?sslmode=verify-full keeps its
        // own.
        const int eq = line.indexOf(QLatin1Char('='));
        const QString where = QStringLiteral("%1, Zeile %2").arg(in).arg(i + 1);
        // Catches a line without an equals sign (-1) and one with no name before it (0). The
        // message gives the line's number but not its text, which could hold a secret.
        if (eq <= 0)
            refuse(QStringLiteral("Die Zeile %1 %2 ist keine Angabe der Form „name = wert“.")
                       .arg(i + 1)
                       .arg(in));
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // Each name may appear once; a second one is refused rather than silently replacing the
        // first.
        auto once = [&](bool& seen) {
            if (seen)
                refuse(QStringLiteral("Die Angabe „%1“ steht mehrfach %2.").arg(key, in));
            seen = true;
        };
        if (key == QLatin1String("uri")) {
            once(haveUri);
            const QString problem = uriProblem(value, where);
            // The problem text names file and line through where and leaves out the URI, so it can
            // be shown as it is.
            if (!problem.isEmpty())
                refuse(problem + QStringLiteral(" Die Datei wird nicht verwendet."));
            f.uri = value;
        } else if (key == QLatin1String("schema")) {
            once(haveSchema);
            const QString problem = schemaProblem(value, where);
            if (!problem.isEmpty())
                refuse(problem);
            f.schema = value;
        } else if (key == QLatin1String("spool_limit")) {
            once(haveLimit);
            f.spoolLimit = parseSize(value);
            // Covers both the -1 for unreadable text and a limit of zero.
            if (f.spoolLimit <= 0)
                refuse(QStringLiteral("Die Größe %1 (spool_limit) %2 ist ungültig: erwartet wird "
                                      "eine Zahl mit Einheit, etwa 1GiB oder 500MiB.")
                           .arg(quoted(value), where));
        } else {
            // A misspelt key could be a password; its value is not repeated.
            refuse(QStringLiteral("Die Angabe „%1“ %2 ist unbekannt; bekannt sind uri, schema und "
                                  "spool_limit.")
                       .arg(key.left(40), where));
        }
    }
    // Missing entries show only after the last line. spool_limit is not asked for: without it the
    // default in LogFile stands.
    if (!haveUri)
        refuse(QStringLiteral("%1 fehlt die Verbindungsangabe „uri = postgresql://…“.")
                   .arg(QStringLiteral("In %1").arg(quoted(QFileInfo(path).fileName()))));
    if (!haveSchema)
        refuse(QStringLiteral("%1 fehlt die Angabe „schema = …“.")
                   .arg(QStringLiteral("In %1").arg(quoted(QFileInfo(path).fileName()))));
    return f;
}

// Picks the largest unit that divides the number without remainder, so nothing is rounded: 1536
// KiB is no whole number of MiB and stays "1536 KiB".
QString sizeText(qint64 bytes)
{
    const char* units[] = {"TiB", "GiB", "MiB", "KiB"};
    for (int i = 0; i < 4; ++i) {
        // i = 0 gives 2^40 for TiB and i = 3 gives 2^10 for KiB, in step with units.
        const qint64 factor = qint64(1) << (10 * (4 - i));
        // The first condition matters for 0, which every factor divides; it ends as "0 B" instead
        // of "0 TiB".
        if (bytes >= factor && bytes % factor == 0)
            return QStringLiteral("%1 %2").arg(bytes / factor).arg(QLatin1String(units[i]));
    }
    return QStringLiteral("%1 B").arg(bytes);
}

// Writes what readLogFile reads back, but checks nothing; uri and schema should have passed
// uriProblem and schemaProblem before.
QString logFileText(const LogFile& f)
{
    // Both values go into a single arg call, which replaces in one pass. With two chained calls, a
    // percent code in the URI such as %20 could be taken for a place marker.
    QString text = QStringLiteral("# Travik: Log-Datenbank auf einem PostgreSQL-Server.\n"
                                  "# Kein Passwort hier: es steht in ~/.pgpass (oder PGPASSFILE).\n"
                                  "uri = %1\n"
                                  "schema = %2\n")
                       .arg(f.uri, f.schema);
    // The default is left out, since reading a file without the entry gives the same value. Other
    // limits are written without the space, as in "512MiB".
    if (f.spoolLimit != kDefaultSpoolLimit)
        text += QStringLiteral("spool_limit = %1\n")
                    .arg(sizeText(f.spoolLimit).remove(QLatin1Char(' ')));
    return text;
}

} // namespace pg
