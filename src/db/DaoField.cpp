// SPDX-License-Identifier: GPL-3.0-or-later
#include "db/Dao.h"
#include "db/DaoConnection.h"
#include "platform/TimeStamp.h"

#include <QDateTime>
#include <QRegularExpression>
#include <cmath>
#include <limits>

namespace dao {

using detail::fail;
using detail::nativePath;
using detail::q;

namespace {

// Holds the in-memory side of tables: fields, their collections and table definitions, plus the
// error type they throw. Its core is the conversion of loose QVariant values into what a column
// can hold. setValue() goes through assign(), which demands a record being added, to converted(),
// which checks type, range and length; checkedValue() runs the same conversion without a record.
// Definitions can be changed until Database freezes them, once the table exists in the file.
constexpr int maxTextSize = 255;

} // namespace

Error::Error(const QString& message) : std::runtime_error(message.toStdString()), m_message(message)
{
}

Error::Error(const QString& message, Cause cause, const QString& subject)
    : std::runtime_error(message.toStdString()), m_message(message), m_cause(cause),
      m_subject(subject)
{
}

QString Error::causeKey() const
{
    // Errors with equal keys have the same cause. Two refused values for one field, say 40000 and
    // 50000, give different messages but the same key, because only the cause number and the
    // subject count. A plain message is its own key.
    return m_cause == Cause::Message
               ? m_message
               : QString::number(int(m_cause)) + QLatin1Char('\n') + m_subject;
}

// --- Field -------------------------------------------------------------------

Field::Field(const QString& name, int type, int size) : m_name(name), m_type(type), m_size(size) {}

QString Field::describe() const
{
    // The file is filled in when the table is created or read back; until then the field has just
    // its name to show.
    if (m_file.isEmpty())
        return QStringLiteral("Feld %1").arg(q(m_name));
    return QStringLiteral("Feld %1 der Tabelle %2 in %3")
        .arg(q(m_name), q(m_table), q(nativePath(m_file)));
}

void Field::checkChangeable() const
{
    // Called first by each setter of the definition, so a refused change leaves the field
    // untouched.
    if (m_frozen)
        fail(QStringLiteral("Die Definition von %1 kann nicht mehr geändert werden.")
                 .arg(describe()));
}

void Field::setName(const QString& name)
{
    checkChangeable();
    m_name = name;
}

void Field::setType(int type)
{
    checkChangeable();
    m_type = type;
}

int Field::Size() const
{
    return m_size;
}

void Field::setSize(int size)
{
    checkChangeable();
    m_size = size;
}

void Field::setAttributes(int attributes)
{
    checkChangeable();
    m_attributes = attributes;
}

void Field::setAllowZeroLength(bool allow)
{
    checkChangeable();
    m_allowZeroLength = allow;
}

int Field::maxTextLength() const
{
    // A size of 0 means no length given and yields the maximum of 255. The CHECK written by
    // columnSql() uses this same method, so both sides agree on the limit.
    return m_size > 0 ? m_size : maxTextSize;
}

QVariant Field::Value() const
{
    // Before the first and after the last record there is nothing to read. While a record is being
    // added its fields can be read regardless, and a field without an owner belongs to a
    // definition and skips the test.
    if (m_owner && !m_owner->m_editing && (m_owner->m_bof || m_owner->m_eof))
        m_owner->noCurrentRecord();
    return m_value;
}

namespace {

qint64 toInteger(const QVariant& v, const QString& what)
{
    switch (v.typeId()) {
    case QMetaType::QString: {
        const QString t = v.toString().trimmed();
        // With the pattern matched first, a failing toLongLong() can only mean a number too large.
        // That keeps "no whole number" and "out of range" apart in the messages.
        static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
        if (!digits.match(t).hasMatch())
            fail(QStringLiteral("Der Text %1 ist keine ganze Zahl (%2).")
                     .arg(q(v.toString()), what));
        bool ok = false;
        const qint64 n = t.toLongLong(&ok);
        if (!ok)
            fail(QStringLiteral("Der Wert %1 liegt außerhalb des Bereichs (%2).").arg(t, what));
        return n;
    }
    case QMetaType::Bool:
        return v.toBool() ? -1 : 0; // true is -1, as everywhere in the product
    case QMetaType::Double:
    case QMetaType::Float: {
        // In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5
        // becomes 4.
        const double d = std::nearbyint(v.toDouble());
        // The limit lies just below 2^53, up to which a double holds each whole number exactly. It
        // also keeps the cast to qint64 defined, as do the tests for infinity and NaN.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e15)
            fail(QStringLiteral("Der Wert %1 liegt außerhalb des Bereichs (%2).")
                     .arg(v.toString(), what));
        return qint64(d);
    }
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        // Above 2^63 - 1 the cast below would turn the number negative.
        if (v.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            fail(QStringLiteral("Der Wert %1 liegt außerhalb des Bereichs (%2).")
                     .arg(v.toString(), what));
        return qint64(v.toULongLong());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return v.toLongLong();
    default:
        fail(QStringLiteral("Ein Wert vom Typ %1 ist keine ganze Zahl (%2).")
                 .arg(QString::fromLatin1(v.typeName()), what));
    }
}

} // namespace

QVariant Field::checkedValue(const QVariant& v, const QString& table, const QString& file) const
{
    // Works on a copy, so neither the value nor the names of this field change. It calls
    // converted() rather than assign(), so no record needs to be in progress; table and file serve
    // the error text.
    Field probe(*this);
    probe.m_table = table;
    probe.m_file = file;
    try {
        return probe.converted(v);
    } catch (const Error& e) {
        throw Error(e.message(), Error::Cause::Value, probe.describe());
    }
}

void Field::setValue(const QVariant& v)
{
    try {
        assign(v);
    } catch (const Error& e) {
        // Whatever the value was, the cause is the field that cannot take it.
        throw Error(e.message(), Error::Cause::Value, describe());
    }
}

void Field::assign(const QVariant& v)
{
    // Besides refusing values outside AddNew, this stops writes to a field that is part of a
    // definition and has no owner.
    if (!m_owner || !m_owner->m_editing)
        fail(
            QStringLiteral("Der Wert von %1 kann nur nach AddNew gesetzt werden.").arg(describe()));
    // SQLite assigns this number when the row is inserted.
    if (m_attributes & dbAutoIncrField)
        fail(QStringLiteral("%1 wird automatisch nummeriert und kann nicht gesetzt werden.")
                 .arg(describe()));
    // Assigned only after the conversion has succeeded; a refused value leaves the former one in
    // place.
    m_value = converted(v);
}

QVariant Field::converted(const QVariant& v) const
{
    // A missing value is accepted for each type, also for a text field that forbids empty texts,
    // and becomes an invalid QVariant.
    if (!v.isValid() || v.isNull())
        return QVariant();
    switch (m_type) {
    case dbInteger:
    case dbLong: {
        const qint64 n = toInteger(v, describe());
        // The same bounds as in the CHECK constraints of columnSql(). 40000 fails for dbInteger
        // but fits dbLong. After this test the cast to int cannot lose anything.
        const qint64 lo = m_type == dbInteger ? -32768 : std::numeric_limits<qint32>::min();
        const qint64 hi = m_type == dbInteger ? 32767 : std::numeric_limits<qint32>::max();
        if (n < lo || n > hi)
            fail(
                QStringLiteral("Der Wert %1 liegt außerhalb des Bereichs von %2 (%3 bis %4).")
                    .arg(QString::number(n), describe(), QString::number(lo), QString::number(hi)));
        return int(n);
    }
    case dbDate: {
        QDateTime t;
        if (v.typeId() == QMetaType::QString) {
            // The inverse of the time-stamp text, in the user's format.
            const std::optional<QDateTime> parsed = parseTimeStampText(v.toString(), QLocale());
            if (!parsed)
                fail(QStringLiteral("Der Text %1 ist kein gültiges Datum mit Uhrzeit (%2).")
                         .arg(q(v.toString()), describe()));
            t = *parsed;
        } else if (v.typeId() == QMetaType::QDateTime) {
            // A time given in UTC or another zone is turned into local time here, because the date
            // and clock time taken from it below carry no zone.
            t = v.toDateTime().toLocalTime();
        } else if (v.typeId() == QMetaType::QDate) {
            // A bare date counts as midnight at its start.
            t = QDateTime(v.toDate(), QTime(0, 0));
        } else {
            fail(QStringLiteral("Ein Wert vom Typ %1 ist kein Datum (%2).")
                     .arg(QString::fromLatin1(v.typeName()), describe()));
        }
        // The stored form has four digits for the year, so nothing above 9999 fits.
        if (!t.isValid() || t.date().year() < 100 || t.date().year() > 9999)
            fail(QStringLiteral("Das Datum liegt außerhalb des Bereichs von %1.").arg(describe()));
        // Whole seconds: that is what the stored text holds.
        const QTime time = t.time();
        // Fractions are cut off, not rounded: 08:30:15.750 becomes 08:30:15.
        return QDateTime(t.date(), QTime(time.hour(), time.minute(), time.second()));
    }
    case dbText: {
        if (!v.canConvert<QString>())
            fail(QStringLiteral("Ein Wert vom Typ %1 ist kein Text (%2).")
                     .arg(QString::fromLatin1(v.typeName()), describe()));
        QString s = v.toString();
        // In Qt 6 a QVariant holding a null QString is not null itself, so it gets past the test
        // at the top and is dealt with here.
        if (s.isNull())
            s = QLatin1String(""); // an empty box is an empty text, not a missing value
        // Half a surrogate pair is no character; SQLite would store it as invalid UTF-8.
        if (!s.isValidUtf16())
            fail(QStringLiteral("Der Text %1 enthält ein ungültiges Zeichen (ein halbes "
                                "UTF-16-Zeichenpaar) und kann nicht gespeichert werden (%2).")
                     .arg(q(QString::fromUtf8(s.toUtf8())), describe())); // shown as U+FFFD
        // An emoji outside the basic plane takes two units in a QString but counts as one
        // character here. Using s.size() would refuse texts that the CHECK in the table accepts.
        const int length = int(s.toUcs4().size()); // characters, as SQLite counts them
        if (length > maxTextLength())
            fail(
                QStringLiteral("Der Text %1 ist zu lang für %2: %3 Zeichen, erlaubt sind höchstens "
                               "%4.")
                    .arg(q(s), describe(), QString::number(length),
                         QString::number(maxTextLength())));
        // Refused here with a message that names the field, before the CHECK in the table would
        // reject the row.
        if (length == 0 && !m_allowZeroLength)
            fail(QStringLiteral("%1 darf keinen leeren Text enthalten.").arg(describe()));
        return s;
    }
    default:
        fail(QStringLiteral("%1 hat den unbekannten Typ %2.")
                 .arg(describe(), QString::number(m_type)));
    }
}

// --- FieldCollection ---------------------------------------------------------

void FieldCollection::Append(FieldPtr field)
{
    if (m_locked)
        fail(QStringLiteral("Zu %1 können keine Felder mehr hinzugefügt werden.").arg(m_context));
    if (!field)
        fail(QStringLiteral("Kein Feld angegeben."));
    if (field->Name().isEmpty())
        fail(QStringLiteral("Ein Feld ohne Namen kann nicht hinzugefügt werden."));
    // SQLite does not tell column names apart by letter case, so "Name" and "NAME" would clash in
    // CREATE TABLE.
    if (find(field->Name()))
        fail(QStringLiteral("Das Feld %1 ist schon vorhanden.").arg(q(field->Name())));
    // The field is shared, not copied: its creator can still change it until the table is created.
    m_items.push_back(std::move(field));
}

FieldPtr FieldCollection::Item(int i) const
{
    // Counts from 0, so the last valid number is Count() - 1.
    if (i < 0 || i >= Count())
        fail(
            QStringLiteral("Es gibt kein Feld Nummer %1 (%2).").arg(QString::number(i), m_context));
    return m_items[std::size_t(i)];
}

FieldPtr FieldCollection::find(const QString& name) const
{
    // Returns null for an unknown name, for callers that can do without the field; operator()
    // throws instead.
    for (const FieldPtr& f : m_items)
        if (f->Name().compare(name, Qt::CaseInsensitive) == 0)
            return f;
    return nullptr;
}

FieldPtr FieldCollection::operator()(const QString& name) const
{
    FieldPtr f = find(name);
    if (!f)
        fail(QStringLiteral("Das Feld %1 fehlt in %2.")
                 .arg(q(name), m_context.isEmpty() ? QStringLiteral("der Tabelle") : m_context));
    return f;
}

// --- TableDef ----------------------------------------------------------------

void TableDef::setName(const QString& name)
{
    if (m_frozen)
        fail(QStringLiteral("Der Name der Tabelle %1 kann nicht mehr geändert werden.")
                 .arg(q(m_name)));
    m_name = name;
}

FieldPtr TableDef::CreateField(const QString& name, int type, int size)
{
    // Type and size are not checked here; a bad combination shows up when the table is appended
    // and columnSql() reads the field.
    return std::make_shared<Field>(name, type, size);
}

// --- TableDefCollection ------------------------------------------------------

void TableDefCollection::Append(TableDefPtr tableDef)
{
    if (!tableDef)
        fail(QStringLiteral("Keine Tabellendefinition angegeben."));
    if (!m_db)
        fail(QStringLiteral("Die Tabelle %1 gehört zu keiner Datenbank.").arg(q(tableDef->Name())));
    // Creates the table in the file first. If that throws, the list stays without the new entry;
    // if it succeeds, appendTable() has already removed the read-back twin, so the push below adds
    // the table once.
    m_db->appendTable(*tableDef);
    m_items.push_back(std::move(tableDef));
}

TableDefPtr TableDefCollection::Item(int i) const
{
    if (i < 0 || i >= Count())
        fail(QStringLiteral("Es gibt keine Tabelle Nummer %1.").arg(i));
    return m_items[std::size_t(i)];
}

TableDefPtr TableDefCollection::find(const QString& name) const
{
    // Searches the list as it stands and does not ask the file. Database::TableDefs() is what
    // brings it up to date, so a collection reference kept for long can miss tables added since.
    for (const TableDefPtr& t : m_items)
        if (t->Name().compare(name, Qt::CaseInsensitive) == 0)
            return t;
    return nullptr;
}

TableDefPtr TableDefCollection::operator()(const QString& name) const
{
    TableDefPtr t = find(name);
    // The database is named in the message when the collection belongs to one.
    if (!t)
        fail(QStringLiteral("Die Tabelle %1 fehlt in %2.")
                 .arg(q(name),
                      m_db ? q(nativePath(m_db->Name())) : QStringLiteral("der Datenbank")));
    return t;
}

} // namespace dao
