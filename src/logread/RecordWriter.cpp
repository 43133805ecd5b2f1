// SPDX-License-Identifier: GPL-3.0-or-later
#include "logread/RecordWriter.h"

#include "db/Dao.h"
#include "db/LogLayout.h"
#include "logread/TimeText.h"

#include <QDir>
#include <QStringList>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace logread {

namespace {

// Turns log records into CSV or JSON lines in a memory buffer and passes it to a byte sink in
// large blocks. begin() comes first, because it places the header; each write() then appends one
// whole record and tests the buffer against this limit. finish() must come last: nothing else
// hands over a tail below the limit. CSV fields go through CsvLine, which knows whether a
// separator is due, while JSON is appended piece by piece. Both share the integer and UTF-8
// helpers.
constexpr std::size_t flushAt = 1 << 20;

bool isAscii(const char* p, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(p[i]) >= 0x80)
            return false;
    return true;
}

void appendInteger(std::string& out, qint64 v)
{
    // The longest qint64, with its sign, takes 20 characters, so the conversion cannot run out of
    // room and its error code needs no test.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendJsonString(std::string& out, const char* p, std::size_t n)
{
    out.push_back('"');
    std::string text;
    // ASCII is escaped straight from the caller's bytes. Other text is repaired first and p then
    // points into text, which therefore has to live until the loop ends. Bytes of multi-byte
    // characters are 0x80 or higher, so none of the cases below can match inside one.
    if (!isAscii(p, n)) {
        appendUtf8(text, p, n);
        p = text.data();
        n = text.size();
    }
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            } else {
                out.push_back(char(c));
            }
        }
    }
    out.push_back('"');
}

void appendJsonCell(std::string& out, const Cell& c)
{
    switch (c.kind) {
    case Cell::Null:
        out += "null";
        break;
    case Cell::Integer:
        appendInteger(out, c.integer);
        break;
    case Cell::Text:
        appendJsonString(out, c.text.data(), std::size_t(c.text.size()));
        break;
    }
}

} // namespace

void appendUtf8(std::string& out, const char* data, std::size_t size)
{
    // ASCII is already valid UTF-8, so the common case skips two conversions.
    if (isAscii(data, size)) {
        out.append(data, size);
        return;
    }
    // QString replaces what is no UTF-8 with U+FFFD.
    const QByteArray clean = QString::fromUtf8(data, qsizetype(size)).toUtf8();
    out.append(clean.constData(), std::size_t(clean.size()));
}

void FdSink::write(const char* data, std::size_t size)
{
    // One call may take only part of the bytes; the loop goes on with the rest until nothing is
    // left.
    while (size > 0) {
        const ssize_t n = ::write(m_fd, data, size);
        // A signal came before anything was written: try the same range again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO stands in for it. errno is saved before the
            // message is built, since later calls may change it.
            const int err = n < 0 ? errno : EIO;
            throw dao::Error(QStringLiteral("Fehler beim Schreiben nach %1: %2.")
                                 .arg(m_name, err == ENOSPC
                                                  ? QStringLiteral("der Datenträger ist voll")
                                                  : QString::fromLocal8Bit(std::strerror(err))));
        }
        data += n;
        size -= std::size_t(n);
        m_written += n;
    }
}

// --- CSV -------------------------------------------------------------------------

void CsvLine::separator()
{
    // The separator goes in front of each field but the first, so a line has none at its end. An
    // empty first field still clears m_first: two empty fields give one separator.
    if (!m_first)
        m_out.push_back(m_sep);
    m_first = false;
}

void CsvLine::text(const char* p, std::size_t n)
{
    separator();
    bool quote = false;
    // What needs quotes depends on the separator: 3,5 is quoted in a comma file but stays bare in
    // a semicolon file.
    for (std::size_t i = 0; i < n && !quote; ++i)
        quote = p[i] == '"' || p[i] == m_sep || p[i] == '\r' || p[i] == '\n';
    if (!quote) {
        appendUtf8(m_out, p, n);
        return;
    }
    m_out.push_back('"');
    std::string clean;
    appendUtf8(clean, p, n);
    for (char c : clean) {
        // A quote inside a quoted field is doubled: a"b becomes "a""b".
        if (c == '"')
            m_out.push_back('"');
        m_out.push_back(c);
    }
    m_out.push_back('"');
}

void CsvLine::text(const QString& s)
{
    const QByteArray b = s.toUtf8();
    text(b.constData(), std::size_t(b.size()));
}

void CsvLine::integer(qint64 v)
{
    separator();
    appendInteger(m_out, v);
}

void CsvLine::number(double v, int decimals, bool decimalComma)
{
    separator();
    // Infinity and NaN leave the field empty. Its separator is already written, so later columns
    // keep their places.
    if (!std::isfinite(v))
        return;
    char buf[64];
    // to_chars ignores the locale and writes a point, which is swapped afterwards: 2.5 with three
    // decimals gives 2.500 or 2,500.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    for (char* p = buf; p != r.ptr; ++p)
        m_out.push_back(*p == '.' && decimalComma ? ',' : *p);
}

void CsvLine::cell(const Cell& c)
{
    switch (c.kind) {
    case Cell::Null:
        // NULL and a text of length zero both end up as an empty field; CSV readers cannot tell
        // them apart.
        empty();
        break;
    case Cell::Integer:
        integer(c.integer);
        break;
    case Cell::Text:
        text(c.text.data(), std::size_t(c.text.size()));
        break;
    }
}

void CsvLine::empty()
{
    separator();
}

void CsvLine::end()
{
    m_out += "\r\n";
    // Lets the same object start another line without a leading separator.
    m_first = true;
}

// --- records --------------------------------------------------------------------

RecordWriter::RecordWriter(ByteSink& sink, const WriteOptions& options)
    : m_sink(sink), m_options(options)
{
    // The buffer is tested only after a whole record, so it can pass the limit; the spare room
    // usually avoids growing it then.
    m_buf.reserve(flushAt + 4096);
}

QStringList RecordWriter::columns(bool scaledColumns)
{
    // Keep this order in step with writeCsv(), which writes its fields by position.
    QStringList c{QStringLiteral("Tabelle"),
                  QStringLiteral("Schluessel"),
                  QString::fromLatin1(LogLayout::messreihe),
                  QString::fromLatin1(LogLayout::ereignis),
                  QString::fromLatin1(LogLayout::wert),
                  QString::fromLatin1(LogLayout::zeit),
                  QStringLiteral("Zeit_ISO")};
    if (scaledColumns)
        c << QStringLiteral("Wert_skaliert") << QStringLiteral("Einheit");
    return c;
}

void RecordWriter::begin()
{
    // Each JSON line carries its own names and needs no header.
    if (m_options.format != WriteOptions::Format::Csv)
        return;
    // The mark counts only as the very first bytes of the output, hence before the header.
    if (m_options.excel)
        m_buf += "\xEF\xBB\xBF";
    CsvLine line(m_buf, m_options.excel ? ';' : ',');
    for (const QString& c : columns(m_options.scaledColumns))
        line.text(c);
    line.end();
}

void RecordWriter::write(const RecordView& r, const ScaledValue* scaled)
{
    if (m_options.format == WriteOptions::Format::Csv)
        writeCsv(r, scaled);
    else
        writeJson(r, scaled);
    // Counts records put into the buffer, which the sink may not have received yet.
    ++m_count;
    flushIfFull();
}

void RecordWriter::writeCsv(const RecordView& r, const ScaledValue* scaled)
{
    CsvLine line(m_buf, m_options.excel ? ';' : ',');
    line.text(shortName(r.table), std::strlen(shortName(r.table)));
    line.integer(r.key);
    line.cell(r.series);
    line.cell(r.channel);
    line.cell(r.value);
    line.cell(r.time);
    // Writes just the separator; the time is then appended to the same buffer behind CsvLine's
    // back. Its digits, signs and letters never need quotes. An invalid time leaves the field
    // empty.
    line.empty();
    if (r.when.valid)
        appendIsoTime(m_buf, r.when.utc, r.when.offset, m_options.utc);
    if (m_options.scaledColumns) {
        if (scaled) {
            line.number(scaled->value, scaled->decimals, m_options.excel);
            line.text(scaled->unit);
        } else {
            // Two empty fields keep the line as long as the header.
            line.empty();
            line.empty();
        }
    }
    line.end();
}

void RecordWriter::writeJson(const RecordView& r, const ScaledValue* scaled)
{
    m_buf += "{\"Tabelle\":\"";
    // Goes out unescaped, so shortName() must not return anything JSON would have to escape.
    m_buf += shortName(r.table);
    m_buf += "\",\"Schluessel\":";
    appendInteger(m_buf, r.key);
    m_buf += ",\"Messreihe\":";
    appendJsonCell(m_buf, r.series);
    m_buf += ",\"Ereignis\":";
    appendJsonCell(m_buf, r.channel);
    m_buf += ",\"Wert\":";
    appendJsonCell(m_buf, r.value);
    m_buf += ",\"Zeit\":";
    appendJsonCell(m_buf, r.time);
    m_buf += ",\"Zeit_ISO\":";
    if (r.when.valid) {
        m_buf.push_back('"');
        appendIsoTime(m_buf, r.when.utc, r.when.offset, m_options.utc);
        m_buf.push_back('"');
    } else {
        m_buf += "null";
    }
    if (m_options.scaledColumns) {
        m_buf += ",\"Wert_skaliert\":";
        // JSON has no NaN or infinity, so such a value becomes null while its unit is still
        // written. The decimal point stays a point whatever excel says.
        if (scaled && std::isfinite(scaled->value)) {
            char buf[64];
            const auto n = std::to_chars(buf, buf + sizeof buf, scaled->value,
                                         std::chars_format::fixed, scaled->decimals);
            m_buf.append(buf, n.ptr);
        } else {
            m_buf += "null";
        }
        m_buf += ",\"Einheit\":";
        if (scaled) {
            const QByteArray unit = scaled->unit.toUtf8();
            appendJsonString(m_buf, unit.constData(), std::size_t(unit.size()));
        } else {
            m_buf += "null";
        }
    }
    m_buf += "}\n";
}

void RecordWriter::flushIfFull()
{
    // Tested between records, so each block handed over here ends with a complete line.
    if (m_buf.size() >= flushAt) {
        m_sink.write(m_buf.data(), m_buf.size());
        m_buf.clear();
    }
}

void RecordWriter::finish()
{
    if (!m_buf.empty())
        m_sink.write(m_buf.data(), m_buf.size());
    m_buf.clear();
}

} // namespace logread
