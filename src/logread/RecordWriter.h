// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Records as CSV (RFC 4180, UTF-8, a header line) or as JSON lines.

#include "logread/Records.h"

#include <QString>
#include <string>

namespace logread {

// Where written bytes go. Throws dao::Error when they cannot be written.
class ByteSink
{
public:
    virtual ~ByteSink() = default;
    virtual void write(const char* data, std::size_t size) = 0;
};

// A file descriptor; what names it in messages.
class FdSink : public ByteSink
{
public:
    FdSink(int fd, const QString& name) : m_fd(fd), m_name(name) {}
    void write(const char* data, std::size_t size) override;
    qint64 written() const { return m_written; }

private:
    int m_fd;
    QString m_name;
    qint64 m_written = 0;
};

struct WriteOptions
{
    enum class Format { Csv, Jsonl } format = Format::Csv;
    // Semicolons, decimal commas and a byte order mark: what German spreadsheet
    // programs open without asking.
    bool excel = false;
    bool utc = false; // the instant in UTC ("…Z") rather than with its local offset
    // Two more columns, Wert_skaliert and Einheit: an analog value on a scale
    // the caller gives with each record.
    bool scaledColumns = false;
};

// A value on a scale of the user's choice (0..255 read as 0..5 V).
struct ScaledValue
{
    double value = 0;
    int decimals = 3;
    QString unit;
};

// Appends CSV fields and lines; the building block of every CSV this side writes.
class CsvLine
{
public:
    CsvLine(std::string& out, char separator) : m_out(out), m_sep(separator) {}
    void text(const char* data, std::size_t size); // quoted when it must be
    void text(const QString& s);
    void integer(qint64 v);
    void number(double v, int decimals, bool decimalComma);
    void cell(const Cell& c);
    void empty();
    void end(); // CRLF, as RFC 4180 has it

private:
    void separator();
    std::string& m_out;
    char m_sep;
    bool m_first = true;
};

// Appends text as valid UTF-8: bytes that are none become U+FFFD.
void appendUtf8(std::string& out, const char* data, std::size_t size);

class RecordWriter
{
public:
    RecordWriter(ByteSink& sink, const WriteOptions& options);

    // The byte order mark (excel) and the header line (CSV).
    void begin();
    // scaled: the value on its scale, for scaledColumns; nothing leaves both empty.
    void write(const RecordView& r, const ScaledValue* scaled = nullptr);
    // Writes out what is buffered.
    void finish();
    qint64 written() const { return m_count; }

    // The column names, in order.
    static QStringList columns(bool scaledColumns = false);

private:
    void flushIfFull();
    void writeCsv(const RecordView& r, const ScaledValue* scaled);
    void writeJson(const RecordView& r, const ScaledValue* scaled);

    ByteSink& m_sink;
    WriteOptions m_options;
    std::string m_buf;
    qint64 m_count = 0;
};

} // namespace logread
