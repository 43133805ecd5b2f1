// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/Export.h"

#include "db/Dao.h"
#include "logread/AtomicFile.h"
#include "logread/LogReader.h"
#include "logread/RecordWriter.h"

#include "platform/Files.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QWidget>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace view {

namespace {

// Writes the records of a log as CSV and a widget as a PNG or SVG picture. The three exports share
// one path: the target name is checked and resolved, a file object is opened on it, the content is
// written, and the commit comes last. A failure before the commit is thrown, so the target does
// not get half of an output. The CSV export takes from LogData just the series index and the last
// keys, and reads the records themselves again from the log.
QString shown(const QString& path)
{
    return QStringLiteral("„") + QDir::toNativeSeparators(path) + QStringLiteral("“");
}

// The file a target names, once it is known that it may be written: never the
// log, its side files, another SQLite database, a folder or a device.
QString checkedTarget(const QString& target, const QString& logPath)
{
    if (target.isEmpty())
        throw dao::Error(QStringLiteral("Es wurde keine Datei für die Ausgabe angegeben."));
    QString path = QDir::cleanPath(QFileInfo(target).absoluteFilePath());
    const QFileInfo fi(path);
    // A link that leads to a file is replaced by that file's real name, so the comparisons below
    // and the later replacement concern the file and not the link. A dangling link keeps its own
    // name.
    if (fi.isSymLink() && fi.exists())
        path = fi.canonicalFilePath();
    const QString log = QDir::cleanPath(QFileInfo(logPath).absoluteFilePath());
    // Compares names, so a side file is refused even while it does not exist: for the log /d/a.db,
    // /d/a.db-wal is refused too.
    for (const QString& own :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        if (path == log + own)
            throw dao::Error(QStringLiteral("Die Ausgabe %1 wäre die Log-Datenbank selbst oder "
                                            "eine ihrer Nebendateien; sie wird nicht "
                                            "überschrieben.")
                                 .arg(shown(path)));
    struct stat st, ls;
    // When stat finds nothing there, the remaining checks have no file to look at and the name is
    // accepted as a new one.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return path;
    // Device and inode also match when the log is reached under another name, such as a hard link,
    // which the comparison of names above cannot see.
    if (::stat(QFile::encodeName(log).constData(), &ls) == 0 && st.st_dev == ls.st_dev &&
        st.st_ino == ls.st_ino)
        throw dao::Error(QStringLiteral("Die Ausgabe %1 ist die Log-Datenbank selbst; sie wird "
                                        "nicht überschrieben.")
                             .arg(shown(path)));
    if (S_ISDIR(st.st_mode))
        throw dao::Error(QStringLiteral("Die Ausgabe %1 ist ein Ordner.").arg(shown(path)));
    // Folders were refused above with their own message, as they would fail this test too.
    if (!S_ISREG(st.st_mode))
        throw dao::Error(
            QStringLiteral("Die Ausgabe %1 ist keine gewöhnliche Datei.").arg(shown(path)));
    // Comes after the test for a regular file, so that no pipe or device is looked into.
    if (startsAsSqlite(path))
        throw dao::Error(QStringLiteral("Die Ausgabe %1 ist eine SQLite-Datenbank; sie wird "
                                        "nicht durch die Ausgabe ersetzt.")
                             .arg(shown(path)));
    return path;
}

void commitSaveFile(QSaveFile& file, const QString& path)
{
    // The commit renames the temporary file to the target. It also fails when an earlier write to
    // the file failed.
    if (!file.commit())
        throw dao::Error(QStringLiteral("Die Datei %1 kann nicht geschrieben werden: %2.")
                             .arg(shown(path), file.errorString()));
}

} // namespace

qint64 exportCsv(const LogData& data, const std::vector<char>& chosen, const ScaleMap& scales,
                 const CsvChoice& choice, const QString& target)
{
    using logread::Cell;
    using logread::Table;
    logread::LogReader reader(data.path);
    reader.prove();
    logread::AtomicFile file(checkedTarget(target, data.path),
                             logread::AtomicFile::Existing::Replace);
    logread::FdSink sink(file.fd(), shown(file.target()));
    logread::WriteOptions options;
    options.excel = choice.excel;
    options.scaledColumns = choice.scaled;
    logread::RecordWriter writer(sink, options);
    writer.begin();
    // Whole seconds inside the shown range.
    const qint64 fromUtc = choice.fromMs >= 0 ? (choice.fromMs + 999) / 1000 : choice.fromMs / 1000;
    // The start rounds up and the end rounds down. Division truncates toward zero, so each needs
    // its offset on one side of zero alone: 1500 to 2999 ms gives second 2 to 2, while -1500 gives
    // -1 as a start and -2 as an end.
    const qint64 toUtc = choice.toMs >= 0 ? choice.toMs / 1000 : (choice.toMs - 999) / 1000;
    for (Table t : {Table::Digital, Table::Analog}) {
        // Nothing of this table was read into data, so none of it is exported, even if the log has
        // gained records since.
        if (data.lastKey[int(t)] == 0)
            continue;
        logread::RecordFilter filter;
        filter.digital = t == Table::Digital;
        filter.analog = t == Table::Analog;
        filter.fromUtc = fromUtc;
        filter.toUtc = toUtc;
        // Ends at the last key known to data, so records added to the log after that stay out of
        // the CSV.
        filter.toKey = data.lastKey[int(t)];
        logread::RecordCursor cursor(reader, filter);
        QString lastChannel;
        QByteArray lastBytes;
        ChannelScale scale;
        while (cursor.next()) {
            const logread::RecordView& r = cursor.record();
            const int s = data.seriesIndex(t, r.series.kind,
                                           r.series.kind == Cell::Integer ? r.series.integer : 0);
            // A series unknown to data has index -1, and one beyond the end of chosen counts as
            // not chosen.
            if (s < 0 || std::size_t(s) >= chosen.size() || !chosen[std::size_t(s)])
                continue;
            if (!choice.scaled || t != Table::Analog || r.value.kind != Cell::Integer) {
                writer.write(r);
                continue;
            }
            // The scale is kept from record to record and looked up again when the channel's bytes
            // change, which saves a conversion and a map search per record. A channel that is not
            // text is looked up each time.
            if (r.channel.kind != Cell::Text || r.channel.text != QByteArrayView(lastBytes)) {
                lastBytes = r.channel.kind == Cell::Text
                                ? QByteArray(r.channel.text.data(), r.channel.text.size())
                                : QByteArray();
                lastChannel = QString::fromUtf8(lastBytes);
                const auto found = scales.find(lastChannel);
                scale = found == scales.end() ? ChannelScale() : found->second;
            }
            if (!scale.active || !scale.valid()) {
                writer.write(r);
                continue;
            }
            logread::ScaledValue v;
            v.value = scale.apply(double(r.value.integer));
            v.decimals = scale.decimals();
            v.unit = scale.unit;
            writer.write(r, &v);
        }
    }
    writer.finish();
    // Must come before the commit: if the log changed during the reading, the exception leaves the
    // target unreplaced.
    reader.confirmUnchanged();
    file.commit();
    return writer.written();
}

void exportPng(QWidget& widget, const QString& target, const QString& logPath)
{
    const QString path = checkedTarget(target, logPath);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw dao::Error(QStringLiteral("Die Datei %1 kann nicht angelegt werden: %2.")
                             .arg(shown(path), file.errorString()));
    // Throwing here destroys the QSaveFile without a commit, which discards the temporary file.
    if (!widget.grab().save(&file, "PNG"))
        throw dao::Error(QStringLiteral("Das Bild %1 kann nicht geschrieben werden: %2.")
                             .arg(shown(path), file.errorString()));
    commitSaveFile(file, path);
}

void exportSvg(QWidget& widget, const QString& target, const QString& logPath, const QString& title)
{
    const QString path = checkedTarget(target, logPath);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw dao::Error(QStringLiteral("Die Datei %1 kann nicht angelegt werden: %2.")
                             .arg(shown(path), file.errorString()));
    QSvgGenerator svg;
    svg.setOutputDevice(&file);
    svg.setSize(widget.size());
    // The view box equals the size, so one unit of the drawing is one pixel of the widget.
    svg.setViewBox(QRect(QPoint(0, 0), widget.size()));
    svg.setTitle(title);
    svg.setDescription(QStringLiteral("Travik Auswertung"));
    {
        QPainter painter;
        if (!painter.begin(&svg))
            throw dao::Error(
                QStringLiteral("Die Zeichnung %1 kann nicht angelegt werden.").arg(shown(path)));
        widget.render(&painter);
        // Ending the painter makes the generator write the document out to the file, so it has to
        // precede the error check and the commit.
        painter.end();
    }
    // The painter does not report failed writes of its device, so the file is asked for them.
    if (file.error() != QFileDevice::NoError)
        throw dao::Error(QStringLiteral("Die Zeichnung %1 kann nicht geschrieben werden: %2.")
                             .arg(shown(path), file.errorString()));
    commitSaveFile(file, path);
}

} // namespace view
