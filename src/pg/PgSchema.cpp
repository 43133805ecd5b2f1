// SPDX-License-Identifier: GPL-3.0-or-later
#include "pg/PgSchema.h"

#include "db/DbFileName.h"
#include "db/LogLayout.h"
#include "pg/PgConnection.h"
#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pg {

namespace {

// Wraps a name in German quotation marks for the messages, so halle1 becomes „halle1“. It escapes
// nothing and is used for message text alone; names that go into SQL pass through
// Connection::ident or Connection::literal instead.
QString quoted(const QString& s)
{
    return QStringLiteral("„") + s + QStringLiteral("“");
}

// Built once, on the first call. Both createSchemaSql and proveLayout walk the tables in this
// order, so it also decides which table's mismatch is reported first.
const QStringList& logTables()
{
    static const QStringList t{QLatin1String(LogLayout::tabAnalog),
                               QLatin1String(LogLayout::tabDigital),
                               QLatin1String(LogLayout::tabNamen)};
    return t;
}

// {"tab_Analog","tab_Digital","tab_Namen"} as an array parameter.
QByteArray tableArray()
{
    // Bound as $2 in the catalog queries of proveLayout. Inside an array literal an unquoted
    // element keeps its capitals, unlike an identifier in SQL text, so these names match relname
    // exactly. They have to stay the same three as in logTables().
    return QByteArrayLiteral("{tab_Analog,tab_Digital,tab_Namen}");
}

// True for the two tables that take records and so carry Quelle and LfdNr. It tests only against
// tab_Namen, so a further table in logTables() would count as a record table too.
bool isRecordTable(const QString& table)
{
    return table != QLatin1String(LogLayout::tabNamen);
}

// The column a field of a file's table is on a server.
QString serverType(const LogLayout::FieldSpec& s)
{
    // The spelling has to be the one format_type() returns, because proveLayout compares the two
    // as strings. A text field of size 30 is created as varchar(30) by columnSql, but the catalog
    // reports it as character varying(30), which is what this must give.
    switch (s.type) {
    case dao::dbText:
        return QStringLiteral("character varying(%1)").arg(s.size);
    case dao::dbInteger:
        return QStringLiteral("smallint");
    case dao::dbDate:
        return QStringLiteral("timestamp with time zone");
    case dao::dbLong:
        // The self-numbering key is wider on the server than other dbLong fields: bigint against
        // integer. columnSql makes the same choice, and the two have to change together or a
        // freshly created log fails its own proof.
        return (s.attributes & dao::dbAutoIncrField) ? QStringLiteral("bigint")
                                                     : QStringLiteral("integer");
    // An empty string equals no type name from the server, so a field type without a case here
    // makes proveLayout refuse the table rather than accept an unchecked column.
    default:
        return QString();
    }
}

// What proveLayout expects of one column: its exact name, its type as format_type() spells it, and
// whether the server must number it by itself.
struct ColumnWant
{
    QString name;
    QString type;
    bool identity = false;
};

// Lists the columns in the order they must have in the table, since proveLayout compares by
// position and not just by name. The table must be known to LogLayout, as the result of tableSpec
// is used without a test.
std::vector<ColumnWant> wantedColumns(const QString& table)
{
    std::vector<ColumnWant> out;
    for (const LogLayout::FieldSpec& s : *LogLayout::tableSpec(table))
        out.push_back({QString::fromLatin1(s.name), serverType(s),
                       (s.attributes & dao::dbAutoIncrField) != 0});
    // The two extra columns come after the file's fields, in the same order in which
    // createSchemaSql appends them.
    if (isRecordTable(table)) {
        out.push_back({QLatin1String(quelle), QStringLiteral("uuid"), false});
        out.push_back({QLatin1String(lfdNr), QStringLiteral("bigint"), false});
    }
    return out;
}

// A CHECK that holds a field to what a file's field holds.
QString columnSql(const Connection& c, const LogLayout::FieldSpec& s)
{
    // The quoted name keeps its capitals; unquoted, PostgreSQL would fold it to lower case and the
    // comparison with attname in proveLayout would fail.
    const QString n = c.ident(QString::fromLatin1(s.name));
    switch (s.type) {
    case dao::dbText:
        // Each %1 is replaced by the same name and each %2 by the size, so size 30 gives
        // varchar(30) CHECK (char_length(...) <= 30). A CHECK whose result is NULL passes, so the
        // column still takes NULL, as do the other fields apart from the key.
        return QStringLiteral("%1 varchar(%2) CHECK (char_length(%1) <= %2)").arg(n).arg(s.size);
    case dao::dbInteger:
        return QStringLiteral("%1 smallint CHECK (%1 BETWEEN -32768 AND 32767)").arg(n);
    case dao::dbDate:
        // Four-digit years, as a file's time text holds them.
        return QStringLiteral("%1 timestamptz CHECK (%1 >= '0100-01-01 00:00:00+00' AND %1 < "
                              "'10000-01-01 00:00:00+00')")
            .arg(n);
    case dao::dbLong:
        // GENERATED ALWAYS makes the server refuse a key supplied by an ordinary INSERT, so the
        // INSERT statements for these tables leave that column out. The rising key is what
        // readLoadState sorts by to find the last record.
        if (s.attributes & dao::dbAutoIncrField)
            return QStringLiteral("%1 bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY").arg(n);
        return QStringLiteral("%1 integer").arg(n);
    default:
        return QString();
    }
}

} // namespace

// Only builds the text; createServerLog runs the statements in this order inside its transaction.
// Column order, types, identity and unique constraint have to agree with wantedColumns and
// proveLayout, which createServerLog runs against the result before it commits.
QStringList createSchemaSql(const Connection& c, const QString& schema)
{
    const QString s = c.ident(schema);
    QStringList sql{QStringLiteral("CREATE SCHEMA %1").arg(s)};
    for (const QString& table : logTables()) {
        QStringList cols;
        for (const LogLayout::FieldSpec& f : *LogLayout::tableSpec(table))
            cols << columnSql(c, f);
        // NOT NULL matters here as much as UNIQUE: PostgreSQL treats NULLs in a unique constraint
        // as different from each other, so a record without Quelle or LfdNr could be stored
        // repeatedly. The constraint is also the one that ON CONFLICT ("Quelle", "LfdNr") in
        // ServerLog's INSERT statements needs; without it the server rejects those statements.
        if (isRecordTable(table)) {
            cols << QStringLiteral("%1 uuid NOT NULL").arg(c.ident(QLatin1String(quelle)))
                 << QStringLiteral("%1 bigint NOT NULL").arg(c.ident(QLatin1String(lfdNr)))
                 << QStringLiteral("UNIQUE (%1, %2)")
                        .arg(c.ident(QLatin1String(quelle)), c.ident(QLatin1String(lfdNr)));
        }
        // The three values are put in by one arg() call, which replaces in a single pass. A
        // percent sign inside an identifier or a column text is therefore not taken for another
        // placeholder.
        sql << QStringLiteral("CREATE TABLE %1.%2 (\n  %3\n)")
                   .arg(s, c.ident(table), cols.join(QStringLiteral(",\n  ")));
        // Dashboards ask by time.
        if (isRecordTable(table))
            sql << QStringLiteral("CREATE INDEX ON %1.%2 (%3)")
                       .arg(s, c.ident(table), c.ident(QLatin1String(LogLayout::zeit)));
    }
    return sql;
}

// Reads only the system catalogs and changes nothing, so it can run inside the open transaction of
// createServerLog as well as on a new connection. It stops at the first mismatch with a message
// that says what differs. A missing INSERT right is not a mismatch; it is returned in the proof
// for the caller to judge.
LayoutProof proveLayout(Connection& c, const LogFile& log)
{
    const QByteArray schema = log.schema.toUtf8();
    // Does not return. The steps below rely on that: after a failed check they go on to use the
    // row or table without testing again.
    auto bad = [&](const QString& why) {
        throw dao::Error(QStringLiteral("Das Schema %1 auf dem Server von %2 ist keine "
                                        "Log-Datenbank: %3.")
                             .arg(quoted(log.schema), quoted(log.fileName()), why));
    };
    // Asked separately so that a missing schema gets its own message with a hint on how to create
    // a log. Otherwise it would show up merely as a missing table.
    if (c.exec(QStringLiteral("SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = $1"), {schema})
            .rows() == 0)
        throw dao::Error(QStringLiteral("Das Schema %1 gibt es auf dem Server von %2 nicht. Mit "
                                        "„travik-tool pg-create“ wird ein Log angelegt.")
                             .arg(quoted(log.schema), quoted(log.fileName())));

    // One row per live column, ordered by table and then by column position. The LEFT JOIN keeps a
    // table without columns in the result, so it is reported for its missing field and not as a
    // missing table. Dropped columns stay in pg_attribute and are left out here, as are system
    // columns, whose attnum is negative.
    const Result cols = c.exec(
        QStringLiteral(
            "SELECT c.relname, c.relkind, a.attname, format_type(a.atttypid, a.atttypmod), "
            "a.attidentity, a.attgenerated, a.atthasdef, "
            "has_table_privilege(c.oid, 'INSERT'), has_table_privilege(c.oid, 'SELECT') "
            "FROM pg_catalog.pg_class c "
            "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
            "LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 "
            "AND NOT a.attisdropped "
            "WHERE n.nspname = $1 AND c.relname = ANY($2::text[]) ORDER BY c.relname, a.attnum"),
        {schema, tableArray()});
    // Maps each table to the index of its first row. The loop runs backwards so that the smallest
    // index is written last and stays: with rows 4 to 9 belonging to one table, the entry ends up
    // as 4.
    QHash<QString, int> firstRow;
    for (int i = cols.rows() - 1; i >= 0; --i)
        firstRow[cols.text(i, 0)] = i;
    LayoutProof proof;
    // Starts as true and is lowered by any record table that lacks the INSERT right, so it ends up
    // true only if both have it.
    proof.writable = true;
    for (const QString& table : logTables()) {
        if (!firstRow.contains(table))
            bad(QStringLiteral("die Tabelle %1 fehlt").arg(quoted(table)));
        int row = firstRow[table];
        auto badTable = [&](const QString& why) {
            bad(QStringLiteral("die Tabelle %1 %2").arg(quoted(table), why));
        };
        // Kind r is an ordinary table. Views, foreign tables and partitioned tables have other
        // letters and are refused, even if their columns would match.
        if (cols.text(row, 1) != QLatin1String("r"))
            badTable(QStringLiteral("ist keine gewöhnliche Tabelle"));
        // A privilege on the table, asked for the login of this connection. It is needed for all
        // three tables, because readLoadState reads from each of them.
        if (cols.text(row, 8) != QLatin1String("t"))
            badTable(QStringLiteral("darf dieser Zugang nicht lesen"));
        // tab_Namen is left out, since records go only into the other two. loadServerLog and
        // ServerLog::reach turn a false value into an error, while createServerLog leaves it
        // unused.
        if (isRecordTable(table) && cols.text(row, 7) != QLatin1String("t"))
            proof.writable = false;
        const std::vector<ColumnWant> want = wantedColumns(table);
        for (const ColumnWant& w : want) {
            // Walks the table's rows in step with the wanted columns. The first two tests catch a
            // table that ends too early: the row index is then past the result or already in the
            // next table. A field with the right name in the wrong place is refused as well.
            if (row >= cols.rows() || cols.text(row, 0) != table || cols.text(row, 2) != w.name)
                badTable(QStringLiteral("hat kein Feld %1 an dieser Stelle").arg(quoted(w.name)));
            if (cols.text(row, 3) != w.type)
                badTable(QStringLiteral("hat das Feld %1 mit dem Typ %2 statt %3")
                             .arg(quoted(w.name), cols.text(row, 3), w.type));
            // attidentity is empty for a column without identity and holds a letter otherwise.
            // Both kinds, ALWAYS and BY DEFAULT, are accepted for the key.
            const QString identity = cols.text(row, 4);
            if (w.identity && identity.isEmpty())
                badTable(QStringLiteral("nummeriert das Feld %1 nicht selbst (IDENTITY fehlt)")
                             .arg(quoted(w.name)));
            // The other way round for ordinary fields: an identity, a generated expression or a
            // default would put a value where a record left the field out. Such a field must come
            // back as the NULL it was.
            if (!w.identity && (!identity.isEmpty() || !cols.text(row, 5).isEmpty() ||
                                cols.text(row, 6) == QLatin1String("t")))
                badTable(QStringLiteral("gibt dem Feld %1 einen eigenen Wert (Vorgabe oder "
                                        "Berechnung), der nicht dazugehört")
                             .arg(quoted(w.name)));
            ++row;
        }
        // After the last wanted column the index should stand on another table's row or behind the
        // result. If it is still in this table, that row is a surplus column and is named in the
        // message.
        if (row < cols.rows() && cols.text(row, 0) == table && !cols.isNull(row, 2))
            badTable(QStringLiteral("hat das Feld %1, das nicht dazugehört")
                         .arg(quoted(cols.text(row, 2))));
    }

    // Each of these could make an INSERT store nothing, something else, or
    // refuse it for what other rows hold.
    const Result triggers =
        c.exec(QStringLiteral(
                   "SELECT c.relname, t.tgname FROM pg_catalog.pg_trigger t "
                   "JOIN pg_catalog.pg_class c ON c.oid = t.tgrelid "
                   "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                   "WHERE n.nspname = $1 AND c.relname = ANY($2::text[]) AND NOT t.tgisinternal "
                   "ORDER BY 1, 2"),
               {schema, tableArray()});
    // Triggers that PostgreSQL makes itself, such as those behind foreign keys, were filtered out
    // by tgisinternal. Foreign keys are looked for on their own below.
    if (triggers.rows() > 0)
        bad(QStringLiteral("der Auslöser (Trigger) %1 an der Tabelle %2 gehört nicht dazu")
                .arg(quoted(triggers.text(0, 1)), quoted(triggers.text(0, 0))));
    const Result rules =
        c.exec(QStringLiteral("SELECT tablename, rulename FROM pg_catalog.pg_rules "
                              "WHERE schemaname = $1 AND tablename = ANY($2::text[]) "
                              "ORDER BY 1, 2"),
               {schema, tableArray()});
    if (rules.rows() > 0)
        bad(QStringLiteral("die Regel (RULE) %1 an der Tabelle %2 gehört nicht dazu")
                .arg(quoted(rules.text(0, 1)), quoted(rules.text(0, 0))));
    // Looks for foreign keys (f) and exclusion constraints (x) that belong to the log's tables.
    // CHECK constraints are not asked for here, so those from columnSql and others pass.
    const Result keys =
        c.exec(QStringLiteral("SELECT c.relname, k.conname FROM pg_catalog.pg_constraint k "
                              "JOIN pg_catalog.pg_class c ON c.oid = k.conrelid "
                              "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                              "WHERE n.nspname = $1 AND c.relname = ANY($2::text[]) "
                              "AND k.contype IN ('f', 'x') ORDER BY 1, 2"),
               {schema, tableArray()});
    if (keys.rows() > 0)
        bad(QStringLiteral("die Bedingung %1 an der Tabelle %2 (Fremdschlüssel oder Ausschluss) "
                           "gehört nicht dazu")
                .arg(quoted(keys.text(0, 1)), quoted(keys.text(0, 0))));
    // Lists every unique index, including those behind primary keys and UNIQUE constraints. Column
    // 2 is true only for an index without a WHERE condition and without expressions. Column 3
    // joins the column names sorted by name, so UNIQUE (Quelle, LfdNr) and UNIQUE (LfdNr, Quelle)
    // both come out as LfdNr,Quelle.
    const Result unique =
        c.exec(QStringLiteral(
                   "SELECT c.relname, ic.relname, i.indpred IS NULL AND i.indexprs IS NULL, "
                   "array_to_string(array(SELECT a.attname FROM unnest(i.indkey) AS k(n) "
                   "JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.n "
                   "ORDER BY a.attname), ',') "
                   "FROM pg_catalog.pg_index i JOIN pg_catalog.pg_class c ON c.oid = i.indrelid "
                   "JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid "
                   "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                   "WHERE n.nspname = $1 AND c.relname = ANY($2::text[]) AND i.indisunique "
                   "ORDER BY 1, 2"),
               {schema, tableArray()});
    QSet<QString> withOnce;
    // LfdNr stands first because the query sorts the names; the other order would match no index.
    const QString onceColumns =
        QStringLiteral("%1,%2").arg(QLatin1String(lfdNr), QLatin1String(quelle));
    for (int i = 0; i < unique.rows(); ++i) {
        const QString table = unique.text(i, 0);
        const QString columns = unique.text(i, 3);
        const bool whole = unique.text(i, 2) == QLatin1String("t");
        // The table's key is taken to be the first field in its LogLayout specification. A unique
        // index on that column alone refuses nothing, since the server assigns its values.
        const QString key = QString::fromLatin1(LogLayout::tableSpec(table)->front().name);
        if (whole && columns == key)
            continue;
        // A partial index on the same two columns does not count: it would leave some records
        // without protection against being stored twice, so it falls through to the refusal below.
        if (whole && isRecordTable(table) && columns == onceColumns) {
            withOnce.insert(table);
            continue;
        }
        bad(QStringLiteral("der eindeutige Index %1 an der Tabelle %2 gehört nicht dazu: er "
                           "ließe Einträge abweisen")
                .arg(quoted(unique.text(i, 1)), quoted(table)));
    }
    // The loop above only rejects surplus indexes; this one makes sure that the needed one was
    // seen for each record table.
    for (const QString& table : logTables())
        if (isRecordTable(table) && !withOnce.contains(table))
            bad(QStringLiteral("der Tabelle %1 fehlt die Eindeutigkeit von Quelle und LfdNr, ohne "
                               "die ein wiederholt gesendeter Eintrag doppelt gespeichert würde")
                    .arg(quoted(table)));
    return proof;
}

// Expects a layout that proveLayout has accepted, because it names the columns without checking
// that they exist. It collects the names in key order and then the series of the newest record in
// each record table.
LogLoadResult readLoadState(Connection& c, const LogFile& log)
{
    LogLoadResult result;
    const QString s = c.ident(log.schema);
    auto notALog = [&](const QString& why) {
        throw dao::Error(QStringLiteral("Das Log %1 auf dem Server ist keine lesbare "
                                        "Log-Datenbank: %2")
                             .arg(quoted(log.fileName()), why));
    };
    // LIMIT keeps surplus rows out of the result. Fewer rows than nameRows are accepted here; only
    // an empty table is an error.
    const Result names = c.exec(QStringLiteral("SELECT %1 FROM %2.%3 ORDER BY %4 LIMIT %5")
                                    .arg(c.ident(QLatin1String(LogLayout::namen)), s,
                                         c.ident(QLatin1String(LogLayout::tabNamen)),
                                         c.ident(QLatin1String(LogLayout::psNamen)))
                                    .arg(LogLayout::nameRows));
    if (names.rows() == 0)
        notALog(QStringLiteral("Die Tabelle tab_Namen ist leer."));
    for (int i = 0; i < names.rows(); ++i) {
        // The column allows NULL, so a name without a value has to be caught here. The row number
        // in the message counts from 1 in the order read and need not equal the key.
        if (names.isNull(i, 0))
            notALog(
                QStringLiteral("Der Name in Zeile %1 von tab_Namen hat keinen Wert.").arg(i + 1));
        result.names << names.text(i, 0);
    }
    // Takes the record with the highest key as the last one. That rests on the server numbering
    // records in the order they are inserted, which is why ServerLog::sendMany sorts its rows.
    auto last = [&](const char* table, const char* key) -> int16_t {
        const Result r =
            c.exec(QStringLiteral("SELECT %1 FROM %2.%3 ORDER BY %4 DESC LIMIT 1")
                       .arg(c.ident(QLatin1String(LogLayout::messreihe)), s,
                            c.ident(QLatin1String(table)), c.ident(QLatin1String(key))));
        // A table without records starts at series 1. This differs from a last record whose series
        // is NULL, which is an error.
        if (r.rows() == 0)
            return 1;
        if (r.isNull(0, 0))
            notALog(QStringLiteral("Der letzte Eintrag in %1 hat keine Messreihe.")
                        .arg(QLatin1String(table)));
        // Fits without loss: proveLayout has held the column to smallint, which has the same range
        // as int16_t.
        return int16_t(r.number(0, 0));
    };
    result.iMessreiheDig = last(LogLayout::tabDigital, LogLayout::psDigital);
    result.iMessreiheAna = last(LogLayout::tabAnalog, LogLayout::psAnalog);
    return result;
}

// Uses a connection of its own, which ends with this call; ServerLog opens another one for
// writing. The order is fixed: the layout is proved first, because readLoadState depends on it.
LogLoadResult loadServerLog(const LogFile& log)
{
    std::unique_ptr<Connection> c = Connection::open(log.uri, quoted(log.fileName()));
    const LayoutProof proof = proveLayout(*c, log);
    if (!proof.writable)
        throw dao::Error(QStringLiteral("In das Log %1 (Schema %2) darf dieser Zugang nicht "
                                        "schreiben: das Recht INSERT auf tab_Analog und "
                                        "tab_Digital fehlt.")
                             .arg(quoted(log.fileName()), quoted(log.schema)));
    return readLoadState(*c, log);
}

namespace {

// The views over every log the server holds, made anew.
void makeViews(Connection& c)
{
    // An entry in travik.logs can outlive its schema. to_regclass gives NULL for a table that does
    // not exist, so such logs are skipped; naming them in a view would make the statement fail and
    // with it the whole transaction. Sorting keeps the branches in a steady order.
    const Result logs = c.exec(QStringLiteral(
        "SELECT schema_name FROM travik.logs l WHERE "
        "to_regclass(quote_ident(l.schema_name) || '.\"tab_Analog\"') IS NOT NULL AND "
        "to_regclass(quote_ident(l.schema_name) || '.\"tab_Digital\"') IS NOT NULL "
        "ORDER BY schema_name"));
    struct View
    {
        const char* name;
        const char* table;
        QStringList columns;
    };
    // CREATE OR REPLACE VIEW accepts an existing view only if its columns keep their names, types
    // and order. Changing a list here therefore needs more than a new run of this function on
    // servers that already have the views.
    const View views[] = {
        {"alle_analog",
         LogLayout::tabAnalog,
         {QString::fromLatin1(LogLayout::psAnalog), QString::fromLatin1(LogLayout::ereignis),
          QString::fromLatin1(LogLayout::wert), QString::fromLatin1(LogLayout::zeit),
          QString::fromLatin1(LogLayout::messreihe)}},
        {"alle_digital",
         LogLayout::tabDigital,
         {QString::fromLatin1(LogLayout::psDigital), QString::fromLatin1(LogLayout::ereignis),
          QString::fromLatin1(LogLayout::zeit), QString::fromLatin1(LogLayout::messreihe)}},
    };
    for (const View& v : views) {
        QStringList cols;
        for (const QString& col : v.columns)
            cols << c.ident(col);
        const QString list = cols.join(QStringLiteral(", "));
        QStringList parts;
        for (int i = 0; i < logs.rows(); ++i) {
            const QString schema = logs.text(i, 0);
            // One branch per log, for example SELECT 'halle1'::text AS "Logger", ... FROM
            // "halle1"."tab_Analog". The schema appears twice in different quoting: as a literal
            // for the value and as an identifier for the table. It is written into the text
            // because a view definition cannot take bound parameters.
            parts << QStringLiteral("SELECT %1::text AS %2, %3 FROM %4.%5")
                         .arg(c.literal(schema), c.ident(QLatin1String(loggerColumn)), list,
                              c.ident(schema), c.ident(QLatin1String(v.table)));
        }
        // Always a union, so never a view one could write through, even over one log.
        QStringList nulls;
        // Gives each NULL the type of its column, chosen by name: the PS_ prefix marks the key,
        // then the time and the event text, and what remains is smallint. A new column of another
        // type needs a case of its own.
        for (const QString& col : v.columns)
            nulls << QStringLiteral("NULL::%1")
                         .arg(col.startsWith(QLatin1String("PS_")) ? QStringLiteral("bigint")
                              : col == QLatin1String(LogLayout::zeit)
                                  ? QStringLiteral("timestamptz")
                              : col == QLatin1String(LogLayout::ereignis)
                                  ? QStringLiteral("varchar(30)")
                                  : QStringLiteral("smallint"));
        // Goes last, because a union takes its column names from the first branch. There must be
        // at least one log before it; createServerLog enters its own before it calls makeViews.
        parts << QStringLiteral("SELECT NULL::text, %1 WHERE false")
                     .arg(nulls.join(QStringLiteral(", ")));
        c.exec(QStringLiteral("CREATE OR REPLACE VIEW travik.%1 AS\n%2")
                   .arg(QLatin1String(v.name), parts.join(QStringLiteral("\nUNION ALL\n"))));
        c.exec(QStringLiteral("COMMENT ON VIEW travik.%1 IS 'Alle Logs dieses Servers, je Log ein "
                              "Schema (Spalte Logger); von travik-tool pg-create neu angelegt, nur "
                              "zum Lesen.'")
                   .arg(QLatin1String(v.name)));
    }
}

// Uses lstat, so a symbolic link counts as taken even if its target is missing. This is only an
// early look: a file can still appear later, which the move at the end of createServerLog reports.
bool pathTaken(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Written whole and synced under a hidden name; 0 or errno.
int writeHidden(const QString& path, const QByteArray& content)
{
    const QByteArray p = QFile::encodeName(path);
    // O_EXCL refuses a name that exists, so nothing is overwritten. A failure here deletes
    // nothing, since the file would not be ours; the failures further down remove what was begun.
    const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    qsizetype done = 0;
    // write() may take only part of the data, so the loop continues from what is done. An
    // interruption by a signal is tried again.
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + done, size_t(content.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of zero bytes can leave errno at 0, which the caller would read as success;
            // EIO is returned in its place. The value is saved before close and unlink, as both
            // can change errno.
            const int e = errno ? errno : EIO;
            ::close(fd);
            ::unlink(p.constData());
            return e;
        }
        done += n;
    }
    // Without a successful fsync the content might not survive a power loss, although the server
    // already holds the log. The file is therefore given up while the transaction can still be
    // rolled back.
    if (::fsync(fd) != 0) {
        const int e = errno;
        ::close(fd);
        ::unlink(p.constData());
        return e;
    }
    ::close(fd);
    return 0;
}

} // namespace

// Checks everything that needs no server first, then does all server work in one transaction, and
// moves the file into place last. Every failure is returned as text; dao::Error from the server
// part is caught here and turned into a message.
QString createServerLog(const QString& folder, const QString& fileName, const QString& uri,
                        const QString& schema, const QStringList& names)
{
    const QString problem = dbFileNameProblem(fileName);
    if (!problem.isEmpty())
        return problem;
    if (!isServerLogPath(fileName))
        return QStringLiteral("Der Name %1 endet nicht auf .pglog.").arg(quoted(fileName));
    const QString where = QStringLiteral("auf der Befehlszeile");
    QString bad = uriProblem(uri, where);
    if (bad.isEmpty())
        bad = schemaProblem(schema, where);
    if (!bad.isEmpty())
        return bad + QStringLiteral(" Es wurde nichts angelegt.");
    if (names.size() != LogLayout::nameRows)
        return QStringLiteral("Es sind %1 Namen angegeben; ein Log braucht genau %2.")
            .arg(names.size())
            .arg(LogLayout::nameRows);
    for (int k = 0; k < names.size(); ++k) {
        // Counts code points, as char_length does on the server, and not the UTF-16 units of
        // QString. A character outside the basic plane takes two units but counts as 1, so it does
        // not use up the limit twice.
        const int length = int(names[k].toUcs4().size());
        if (length > LogLayout::textSize)
            return QStringLiteral("Der Name %1 (der %2.) hat %3 Zeichen; erlaubt sind höchstens "
                                  "%4. Es wurde nichts angelegt.")
                .arg(quoted(names[k]))
                .arg(k + 1)
                .arg(length)
                .arg(LogLayout::textSize);
    }
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return QStringLiteral("Der Ordner Datenbanken %1 fehlt. Es wurde nichts angelegt.")
            .arg(quoted(QDir::toNativeSeparators(folder)));
    const QString path = folder + QLatin1Char('/') + fileName;
    const QString exists = QStringLiteral("Eine Datei %1 gibt es bereits im Ordner Datenbanken. "
                                          "Bitte einen anderen Namen wählen; die vorhandene "
                                          "Datei bleibt unverändert.")
                               .arg(quoted(fileName));
    // Asked before connecting, so that a name in use costs no work on the server and leaves no
    // schema behind.
    if (pathTaken(path))
        return exists;

    LogFile log;
    log.path = path;
    log.uri = uri;
    log.schema = schema;
    // Lies in the target folder, so the later move stays within one file system. The random number
    // is padded to eight hex digits: 0x1a2b gives .travik-neu-00001a2b.pglog.
    const QString hidden =
        folder + QStringLiteral("/.travik-neu-%1.pglog")
                     .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    std::unique_ptr<Connection> c;
    try {
        c = Connection::open(uri, quoted(fileName));
        c->exec(QStringLiteral("BEGIN"));
        // One creation at a time per server: the views are made over all logs.
        c->exec(QStringLiteral("SELECT pg_advisory_xact_lock(hashtext('travik.logs'))"));
        // Has to come after the lock. If two runs want the same schema, the second waits until the
        // first has committed and then finds the schema here, instead of failing at CREATE SCHEMA.
        if (c->exec(QStringLiteral("SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = $1"),
                    {schema.toUtf8()})
                .rows() > 0) {
            c->exec(QStringLiteral("ROLLBACK"));
            return QStringLiteral("Das Schema %1 gibt es auf dem Server bereits. Bitte einen "
                                  "anderen Namen wählen; das vorhandene Schema bleibt "
                                  "unverändert.")
                .arg(quoted(schema));
        }
        for (const QString& sql : createSchemaSql(*c, schema))
            c->exec(sql);
        // Inserted one by one in the given order without a key, so the server numbers them in that
        // order. readLoadState sorts by the key and so returns the names as they were passed in.
        for (const QString& name : names)
            c->exec(QStringLiteral("INSERT INTO %1.%2 (%3) VALUES ($1)")
                        .arg(c->ident(schema), c->ident(QLatin1String(LogLayout::tabNamen)),
                             c->ident(QLatin1String(LogLayout::namen))),
                    {name.toUtf8()});
        c->exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS travik"));
        c->exec(QStringLiteral("CREATE TABLE IF NOT EXISTS travik.logs (schema_name text PRIMARY "
                               "KEY, angelegt timestamptz NOT NULL DEFAULT now())"));
        // schema_name is the primary key, so a name that is already entered makes this throw and
        // nothing is committed. The entry must exist before makeViews, which reads this table to
        // find the logs.
        c->exec(QStringLiteral("INSERT INTO travik.logs (schema_name) VALUES ($1)"),
                {schema.toUtf8()});
        makeViews(*c);
        // The transaction sees its own uncommitted tables, so the new schema is put through the
        // same proof that loading will use. If it fails, the exception skips the COMMIT.
        proveLayout(*c, log);
        // The file waits, synced, under a hidden name; it takes its own only
        // once the server holds the log.
        const int written = writeHidden(hidden, logFileText(log).toUtf8());
        // The file comes before the COMMIT so that a full disk or a missing write right can still
        // undo the schema. The ROLLBACK also takes back the entry in travik.logs and the remade
        // views.
        if (written != 0) {
            c->exec(QStringLiteral("ROLLBACK"));
            return QStringLiteral("Die Datei %1 kann nicht geschrieben werden: %2. Es wurde "
                                  "nichts angelegt.")
                .arg(quoted(path), QString::fromLocal8Bit(std::strerror(written)));
        }
        c->exec(QStringLiteral("COMMIT"));
    } catch (const dao::Error& e) {
        ::unlink(QFile::encodeName(hidden).constData());
        return QStringLiteral("Das Log %1 wurde nicht angelegt: %2")
            .arg(quoted(fileName), e.message());
    }
    // Past the COMMIT nothing is undone any more. If the move fails, the schema stays and the
    // message carries the file's content so that it can be made by hand. EEXIST means that a file
    // of that name appeared after pathTaken looked; it is left as it is.
    const int moved = moveNoReplace(hidden, path);
    ::unlink(QFile::encodeName(hidden).constData());
    // The new name is an entry in the folder, which the fsync of the file itself does not cover.
    syncFolder(folder);
    if (moved != 0)
        return QStringLiteral("Das Schema %1 ist auf dem Server angelegt, aber die Datei %2 "
                              "konnte nicht geschrieben werden (%3). Bitte sie von Hand mit "
                              "diesem Inhalt anlegen:\n%4")
            .arg(quoted(schema), quoted(path),
                 moved == EEXIST ? QStringLiteral("eine Datei dieses Namens ist inzwischen da")
                                 : QString::fromLocal8Bit(std::strerror(moved)),
                 logFileText(log));
    return QString();
}

} // namespace pg
