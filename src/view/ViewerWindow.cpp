// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/ViewerWindow.h"

#include "db/Dao.h"
#include "pg/PgLogFile.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/TimeStamp.h"
#include "platform/Timer.h"
#include "view/ChartPanel.h"
#include "view/Export.h"
#include "view/LogLoader.h"
#include "view/ScaleDialog.h"
#include "widgets/FileList.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <sys/stat.h>

namespace {

using logread::Table;

// Shows one log at a time as a tree of series and a chart, and lets the user follow and export it.
// openFile() puts the log into m_data; the chart holds pointers to it, to m_chosen and to
// m_scales, and m_chosen and m_seriesItems use the index of its series. Ticks in the tree reach
// m_chosen through applyTreeChoice(), which redraws. While following, followTick() adds to the
// same data and extends choice, tree and chart in that order. m_fillingTree keeps the window's own
// changes to the tree from counting as the user's.
enum SeriesColumn { Number, First, Last, Count, Channels };

QString timeText(qint64 utcSeconds)
{
    return timeStampText(QDateTime::fromSecsSinceEpoch(utcSeconds));
}

QString count(qint64 n)
{
    return QLocale().toString(n);
}

// Series in the tree: numbers in order, those without one after them.
bool before(const view::SeriesInfo& a, const view::SeriesInfo& b)
{
    // False sorts before true, which puts the integers first: 2, 10, then the other kinds. The
    // kind at the end settles the order where the numbers are equal.
    return std::make_tuple(a.kind != logread::Cell::Integer, a.number, int(a.kind)) <
           std::make_tuple(b.kind != logread::Cell::Integer, b.number, int(b.kind));
}

// An empty path stays empty, so callers can still tell a cancelled dialog. "log" becomes
// "log.csv", while "log.txt" keeps the suffix it has.
QString withSuffix(QString path, const QString& suffix)
{
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + suffix;
    return path;
}

} // namespace

// buildWindow() has to come first, since updateStatus() writes into the label made there. The
// timer is only prepared here; setFollow() switches it on and off.
ViewerWindow::ViewerWindow(Platform& platform, QSettings& settings, QWidget* parent)
    : QMainWindow(parent), m_platform(platform), m_settings(settings), m_store(settings)
{
    buildWindow();
    m_followTimer = m_platform.timers.createTimer();
    m_followTimer->setInterval(followIntervalMs);
    m_followTimer->setHandler([this] { followTick(); });
    updateStatus();
}

ViewerWindow::~ViewerWindow()
{
    // The chart goes with the window's children, after the data it points to.
    disconnect(m_chart, nullptr, this, nullptr);
    // Comes after the disconnect, so a rangeChanged() sent meanwhile no longer reaches
    // updateStatus().
    m_chart->setData(nullptr, nullptr, nullptr);
    m_followTimer.reset();
}

// Makes all widgets first and connects them at the end, so that setting them up does not already
// run the handlers.
void ViewerWindow::buildWindow()
{
    setWindowTitle(QStringLiteral("Travik Auswertung"));
    setWindowIcon(QIcon::fromTheme(QStringLiteral("travik")));

    // Left: the data folder's files and the series of the open log.
    auto* left = new QWidget;
    auto* l = new QVBoxLayout(left);
    l->setContentsMargins(6, 6, 6, 6);
    m_folderLabel = new QLabel;
    m_folderLabel->setWordWrap(true);
    m_files = new FileList;
    auto* open = new QPushButton(QStringLiteral("Öffnen"));
    auto* other = new QPushButton(QStringLiteral("Andere Datei …"));
    auto* reread = new QPushButton(QStringLiteral("Neu einlesen"));
    auto* fileButtons = new QHBoxLayout;
    fileButtons->addWidget(open);
    fileButtons->addWidget(other);
    fileButtons->addWidget(reread);
    m_series = new QTreeWidget;
    m_series->setColumnCount(5);
    m_series->setHeaderLabels({QStringLiteral("Messreihe"), QStringLiteral("Beginn"),
                               QStringLiteral("Ende"), QStringLiteral("Datensätze"),
                               QStringLiteral("Kanäle")});
    m_series->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_series->setUniformRowHeights(true);
    auto* all = new QPushButton(QStringLiteral("Alle"));
    auto* none = new QPushButton(QStringLiteral("Keine"));
    auto* seriesButtons = new QHBoxLayout;
    seriesButtons->addWidget(all);
    seriesButtons->addWidget(none);
    seriesButtons->addStretch();
    l->addWidget(m_folderLabel);
    l->addWidget(m_files, 1);
    l->addLayout(fileButtons);
    l->addWidget(new QLabel(QStringLiteral("Messreihen")));
    l->addWidget(m_series, 2);
    l->addLayout(seriesButtons);

    m_chart = new ChartPanel;
    auto* split = new QSplitter(Qt::Horizontal);
    split->addWidget(left);
    split->addWidget(m_chart);
    // When the window grows, the added width goes to the chart and the left side keeps its own.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({330, 870});
    setCentralWidget(split);

    // The tools.
    auto* bar = addToolBar(QStringLiteral("Ansicht"));
    bar->setMovable(false);
    QAction* showAll = bar->addAction(QStringLiteral("Alles zeigen"));
    showAll->setShortcut(Qt::Key_Home);
    QAction* zoomIn = bar->addAction(QStringLiteral("Vergrößern"));
    QAction* zoomOut = bar->addAction(QStringLiteral("Zurück"));
    m_followAction = bar->addAction(QStringLiteral("Folgen"));
    m_followAction->setCheckable(true);
    m_followAction->setToolTip(
        QStringLiteral("Neue Datensätze zeigen, während Travik in die Datei schreibt"));
    QAction* scales = bar->addAction(QStringLiteral("Skalen …"));
    // One menu in two places, the tool button and the file menu. Neither takes ownership of it, so
    // the window is its parent.
    auto* exportMenu = new QMenu(this);
    QAction* csv = exportMenu->addAction(QStringLiteral("Gezeigten Bereich als CSV …"));
    QAction* csvScaled =
        exportMenu->addAction(QStringLiteral("Gezeigten Bereich als CSV mit Skalenwerten …"));
    QAction* csvExcel =
        exportMenu->addAction(QStringLiteral("Gezeigten Bereich als CSV für Excel …"));
    exportMenu->addSeparator();
    QAction* png = exportMenu->addAction(QStringLiteral("Diagramm als PNG-Bild …"));
    QAction* svg = exportMenu->addAction(QStringLiteral("Diagramm als SVG-Zeichnung …"));
    auto* exportButton = new QToolButton;
    exportButton->setText(QStringLiteral("Exportieren"));
    exportButton->setMenu(exportMenu);
    exportButton->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(exportButton);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&Datei"));
    QAction* openAny = file->addAction(QStringLiteral("Öffnen …"));
    openAny->setShortcut(QKeySequence::Open);
    file->addMenu(exportMenu)->setText(QStringLiteral("Exportieren"));
    file->addSeparator();
    QAction* quit = file->addAction(QStringLiteral("Beenden"));
    quit->setShortcut(QKeySequence::Quit);

    m_status = new QLabel;
    statusBar()->addWidget(m_status, 1);

    // Without a usable folder the window still works: the list stays empty and files are opened
    // through the dialog.
    if (m_platform.dataFolder.isEmpty() || !m_files->setPath(m_platform.dataFolder))
        m_folderLabel->setText(QStringLiteral("Kein Ordner für die Datenbanken: Dateien über "
                                              "„Andere Datei …“ öffnen."));
    else
        m_folderLabel->setText(QStringLiteral("Datenbanken in %1")
                                   .arg(QDir::toNativeSeparators(m_platform.dataFolder)));

    connect(open, &QPushButton::clicked, this, [this] {
        if (m_files->fileName().isEmpty())
            say(QStringLiteral("Bitte zuerst eine Datei in der Liste auswählen."));
        else
            openFromList(m_files->fileName());
    });
    connect(m_files, &QAbstractItemView::doubleClicked, this,
            [this](const QModelIndex& index) { openFromList(m_files->name(index.row())); });
    connect(other, &QPushButton::clicked, this, &ViewerWindow::askOpen);
    connect(openAny, &QAction::triggered, this, &ViewerWindow::askOpen);
    connect(reread, &QPushButton::clicked, m_files, &FileList::refresh);
    connect(all, &QPushButton::clicked, this, [this] { chooseAll(true); });
    connect(none, &QPushButton::clicked, this, [this] { chooseAll(false); });
    connect(m_series, &QTreeWidget::itemChanged, this, &ViewerWindow::seriesItemChanged);
    connect(showAll, &QAction::triggered, m_chart, &ChartPanel::showAll);
    connect(zoomIn, &QAction::triggered, m_chart, [this] { m_chart->zoomAboutMiddle(0.5); });
    connect(zoomOut, &QAction::triggered, m_chart, &ChartPanel::zoomOut);
    connect(m_followAction, &QAction::toggled, this, &ViewerWindow::setFollow);
    connect(scales, &QAction::triggered, this, &ViewerWindow::askScales);
    connect(csv, &QAction::triggered, this, [this] { askCsv(false, false); });
    connect(csvScaled, &QAction::triggered, this, [this] { askCsv(false, true); });
    // The Excel form always carries the scale values too; the other two entries differ only in
    // that.
    connect(csvExcel, &QAction::triggered, this, [this] { askCsv(true, true); });
    connect(png, &QAction::triggered, this, [this] { askPicture(false); });
    connect(svg, &QAction::triggered, this, [this] { askPicture(true); });
    connect(quit, &QAction::triggered, this, &QWidget::close);
    connect(m_chart, &ChartPanel::rangeChanged, this, &ViewerWindow::updateStatus);
    resize(1200, 720);
}

void ViewerWindow::say(const QString& text)
{
    m_platform.messages.showMessage(text);
}

QString ViewerWindow::openPath() const
{
    return m_data ? m_data->path : QString();
}

// The name is taken relative to the folder the list shows at this moment.
bool ViewerWindow::openFromList(const QString& name)
{
    return openFile(QDir(m_files->path()).filePath(name));
}

// Reads into a local first, so a failure returns before anything of the open log is touched. Only
// then are data, choice, scales and signature replaced together, and showData() draws from the new
// set.
bool ViewerWindow::openFile(const QString& path)
{
    // Taken before reading: a write during the read is seen at the next tick.
    const QString signature = fileSignature(QFileInfo(path).absoluteFilePath());
    std::unique_ptr<view::LogData> loaded;
    try {
        loaded = view::loadLog(path);
    } catch (const dao::Error& e) {
        say(e.message());
        return false;
    }
    // The chart points into the old log, which the next line destroys, so it has to let go first.
    m_chart->setData(nullptr, nullptr, nullptr);
    // path may refer into the old log, as when followTick() passes m_data->path. From here on only
    // the new m_data->path may be used.
    m_data = std::move(loaded);
    m_chosen.assign(m_data->series.size(), 1);
    m_scales = m_store.scales(m_data->path);
    m_signature = signature;
    // An error of the earlier file must not silence the same message for this one.
    m_lastFollowError.clear();
    showData();
    const QFileInfo fi(m_data->path);
    setWindowTitle(QStringLiteral("%1 – Travik Auswertung").arg(fi.fileName()));
    // The list only marks the file when it lies in the folder shown there; a file from elsewhere
    // leaves the selection alone.
    if (QDir(fi.absolutePath()) == QDir(m_files->path()))
        m_files->setFileName(fi.fileName());
    return true;
}

// The status comes last because it reads the range from the chart, which has to know the new data
// by then.
void ViewerWindow::showData()
{
    fillSeriesTree();
    m_chart->setData(m_data.get(), &m_chosen, &m_scales);
    updateStatus();
}

// Builds the tree anew for a log just opened: the two table rows here, the series below them in
// updateSeriesTree(), which needs those rows in m_tableItems.
void ViewerWindow::fillSeriesTree()
{
    m_fillingTree = true;
    // This deletes the items, so both lists of pointers to them are reset right after.
    m_series->clear();
    m_seriesItems.assign(m_data ? m_data->series.size() : 0, nullptr);
    m_tableItems[0] = m_tableItems[1] = nullptr;
    if (m_data) {
        for (Table t : {Table::Analog, Table::Digital}) {
            auto* top = new QTreeWidgetItem(m_series);
            top->setText(Number,
                         t == Table::Analog ? QStringLiteral("Analog") : QStringLiteral("Digital"));
            // With auto-tristate a tick on the table passes to its series, and the table's own box
            // shows full, partial or none from theirs.
            top->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
            top->setCheckState(Number, Qt::Checked);
            top->setExpanded(true);
            m_tableItems[int(t)] = top;
        }
        updateSeriesTree();
    }
    m_fillingTree = false;
}

// Brings the tree in line with m_data, which must be set. Series without an item get one, and the
// texts of all are written again; existing items keep their place and their tick. It serves both a
// new log and one that grew.
void ViewerWindow::updateSeriesTree()
{
    // fillSeriesTree() calls this while it is still filling itself, so the flag goes back to what
    // it was and not simply to false.
    const bool wasFilling = m_fillingTree;
    m_fillingTree = true;
    // New entries are null, which below means that the item has yet to be made. This relies on new
    // series being added at the end, so that the earlier indexes still hold.
    m_seriesItems.resize(m_data->series.size(), nullptr);
    qint64 totals[2] = {0, 0};
    for (std::size_t i = 0; i < m_data->series.size(); ++i) {
        const view::SeriesInfo& s = m_data->series[i];
        totals[int(s.table)] += s.count;
        QTreeWidgetItem* item = m_seriesItems[i];
        if (!item) {
            QTreeWidgetItem* top = m_tableItems[int(s.table)];
            item = new QTreeWidgetItem;
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            // The tree is sorted and the data is not, so the item carries the index of its series.
            item->setData(Number, Qt::UserRole, qulonglong(i));
            // In order of the numbers.
            int at = top->childCount();
            // Goes back from the end past each item that belongs after s. With 1, 2 and 5 there, 3
            // passes 5, stops at 2 and is inserted at index 2.
            while (
                at > 0 &&
                before(
                    s,
                    m_data->series[top->child(at - 1)->data(Number, Qt::UserRole).toULongLong()]))
                --at;
            top->insertChild(at, item);
            // A series that m_chosen does not cover yet would come out unticked, so m_chosen has
            // to be extended before this runs.
            item->setCheckState(Number,
                                i < m_chosen.size() && m_chosen[i] ? Qt::Checked : Qt::Unchecked);
            item->setTextAlignment(Count, Qt::AlignRight | Qt::AlignVCenter);
            m_seriesItems[i] = item;
        }
        item->setText(Number, s.label());
        // A series with nothing plotted has no times to show, and the cells stay empty.
        item->setText(First, s.plotted ? timeText(s.firstUtc) : QString());
        item->setText(Last, s.plotted ? timeText(s.lastUtc) : QString());
        item->setText(Count, count(s.count));
        item->setText(Channels, s.channels.join(QStringLiteral(", ")));
        // With 100 records of which 97 are plotted, the tip speaks of 3.
        if (s.plotted < s.count)
            item->setToolTip(Count, QStringLiteral("%1 davon ohne gültige Zeit oder ohne Wert, "
                                                   "nicht gezeichnet")
                                        .arg(count(s.count - s.plotted)));
    }
    for (Table t : {Table::Analog, Table::Digital}) {
        QTreeWidgetItem* top = m_tableItems[int(t)];
        top->setText(Count, count(totals[int(t)]));
        top->setTextAlignment(Count, Qt::AlignRight | Qt::AlignVCenter);
        // The table rows have no single begin, so this column holds their number of series
        // instead.
        top->setText(First, QStringLiteral("%1 Messreihen").arg(top->childCount()));
    }
    m_fillingTree = wasFilling;
}

// Comes for every item that changes, whether by the user or by the window itself; the window's own
// changes are dropped here.
void ViewerWindow::seriesItemChanged()
{
    if (m_fillingTree || m_treeChangePending)
        return;
    // Checking a table checks each of its series: one drawing after all of them.
    m_treeChangePending = true;
    // Queued, so it runs from the event loop once all ticks of this click are set. Until then
    // m_treeChangePending lets the further signals go by without another call.
    QMetaObject::invokeMethod(this, &ViewerWindow::applyTreeChoice, Qt::QueuedConnection);
}

// Reads all ticks afresh instead of noting which item changed, so one call covers any number of
// changes.
void ViewerWindow::applyTreeChoice()
{
    m_treeChangePending = false;
    if (!m_data)
        return;
    std::vector<char> chosen(m_data->series.size(), 0);
    for (std::size_t i = 0; i < m_seriesItems.size(); ++i)
        chosen[i] = m_seriesItems[i] && m_seriesItems[i]->checkState(Number) == Qt::Checked;
    // Ends here when nothing differs, for instance when a box was ticked and unticked, or when
    // chooseSeries() has already applied what a queued call still waits for.
    if (chosen == m_chosen)
        return;
    m_chosen = chosen;
    // A chart that showed everything is asked to show everything of the new choice; one showing a
    // part is only redrawn.
    if (m_chart->showsAll())
        m_chart->showAll();
    else
        m_chart->refresh();
    updateStatus();
}

// Takes flags by series index; a series beyond the end of the list counts as not chosen. The
// signals are held off while the ticks are set and the choice is applied directly, so chosen() is
// right on return.
void ViewerWindow::chooseSeries(const std::vector<char>& chosen)
{
    if (!m_data)
        return;
    m_fillingTree = true;
    for (std::size_t i = 0; i < m_seriesItems.size(); ++i)
        m_seriesItems[i]->setCheckState(Number, i < chosen.size() && chosen[i] ? Qt::Checked
                                                                               : Qt::Unchecked);
    m_fillingTree = false;
    applyTreeChoice();
}

void ViewerWindow::chooseAll(bool on)
{
    if (m_data)
        chooseSeries(std::vector<char>(m_data->series.size(), on ? 1 : 0));
}

// The chart holds the address of m_scales, so assigning to it and redrawing is enough. Without an
// open log there is no path to store them under, and they last only until openFile() loads others.
void ViewerWindow::setScales(const view::ScaleMap& scales)
{
    m_scales = scales;
    if (m_data)
        m_store.setScales(m_data->path, m_scales);
    m_chart->refresh();
}

// Reached from code and from the action alike. The nested call finds the action already as wanted
// and goes no deeper; the outer one then sets the same state again, which changes nothing.
void ViewerWindow::setFollow(bool on)
{
    if (m_followAction->isChecked() != on)
        m_followAction->setChecked(on); // comes back here through toggled
    m_followTimer->setEnabled(on);
    updateStatus();
}

// Also false as long as there is no timer, before the constructor has made it.
bool ViewerWindow::following() const
{
    return m_followTimer && m_followTimer->isEnabled();
}

// Gives one part for the file and one for its -wal, each "inode:size:seconds.nanoseconds;" or "-;"
// if stat fails. A file without -wal may give "12:4096:100.5;-;". The -wal is needed because
// SQLite in that mode writes new records there first and may leave the main file unchanged for a
// while. The inode tells a replaced file even at equal size and time.
QString ViewerWindow::fileSignature(const QString& path)
{
    QString out;
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        struct stat st;
        if (::stat(QFile::encodeName(path + suffix).constData(), &st) != 0) {
            out += QStringLiteral("-;");
            continue;
        }
        out += QStringLiteral("%1:%2:%3.%4;")
                   .arg(qulonglong(st.st_ino))
                   .arg(qlonglong(st.st_size))
                   .arg(qlonglong(st.st_mtim.tv_sec))
                   .arg(qlonglong(st.st_mtim.tv_nsec));
    }
    return out;
}

// Does nothing without a log or when the signature is unchanged. Otherwise updateLog() adds the
// new records to m_data in place, and choice, tree, chart and status follow. After an error the
// old signature stays, so the next tick tries again.
void ViewerWindow::followTick()
{
    if (!m_data)
        return;
    // Taken before reading: a write during the read is seen at the next tick.
    // A log on a server changes without its .pglog file: asked at every tick.
    const QString signature = fileSignature(m_data->path);
    if (signature == m_signature && !pg::isServerLogPath(m_data->path))
        return;
    // Taken before the update: dataGrew() below is given the end that the data had until now.
    qint64 firstMs = 0;
    qint64 lastMs = 0;
    m_data->timeSpan(&firstMs, &lastMs);
    const std::size_t seriesBefore = m_data->series.size();
    try {
        bool replaced = false;
        const qint64 added = view::updateLog(*m_data, &replaced);
        if (replaced) {
            // Another file under the name: read it whole. One that cannot be read
            // is said once, and tried again when it changes.
            if (!openFile(m_data->path))
                m_signature = signature;
            return;
        }
        // Noted even when nothing was added, since a file can change without new records, as when
        // SQLite moves its -wal into the main file. Such a change then costs one look and no
        // redraw.
        m_signature = signature;
        m_lastFollowError.clear();
        if (added == 0)
            return;
    } catch (const dao::Error& e) {
        // The same failure would otherwise be said again every half second. A successful read
        // clears the text, so a later recurrence is said anew.
        if (e.message() != m_lastFollowError) {
            m_lastFollowError = e.message();
            say(e.message());
        }
        return;
    }
    // A new series is shown when its whole table is.
    for (std::size_t i = seriesBefore; i < m_data->series.size(); ++i) {
        // Asked before updateSeriesTree() inserts the new items, so all new series are judged by
        // the same state. A partly ticked table does not count as whole, and its new series stay
        // hidden.
        const QTreeWidgetItem* top = m_tableItems[int(m_data->series[i].table)];
        m_chosen.push_back(top->childCount() == 0 || top->checkState(Number) == Qt::Checked);
    }
    // Only now does m_chosen have a flag for each series, which the new items take their ticks
    // from and the chart reads.
    updateSeriesTree();
    m_chart->dataGrew(lastMs);
    updateStatus();
}

// Writes the chosen series within the range the chart shows at this moment, so zooming and
// choosing decide what is exported.
bool ViewerWindow::exportCsv(const QString& target, bool excel, bool scaled)
{
    if (!m_data) {
        say(QStringLiteral("Es ist keine Log-Datenbank geöffnet, die exportiert werden könnte."));
        return false;
    }
    view::CsvChoice choice;
    choice.fromMs = m_chart->fromMs();
    choice.toMs = m_chart->toMs();
    choice.excel = excel;
    choice.scaled = scaled;
    try {
        const qint64 n = view::exportCsv(*m_data, m_chosen, m_scales, choice, target);
        // Stands in place of the status label for ten seconds; then the label appears again.
        statusBar()->showMessage(QStringLiteral("%1 Datensätze nach %2 geschrieben.")
                                     .arg(count(n), QDir::toNativeSeparators(target)),
                                 10000);
        return true;
    } catch (const dao::Error& e) {
        say(e.message());
        return false;
    }
}

bool ViewerWindow::exportPng(const QString& target)
{
    try {
        // Works without an open log too; openPath() is empty then.
        view::exportPng(*m_chart, target, openPath());
        return true;
    } catch (const dao::Error& e) {
        say(e.message());
        return false;
    }
}

bool ViewerWindow::exportSvg(const QString& target)
{
    try {
        view::exportSvg(*m_chart, target, openPath(), windowTitle());
        return true;
    } catch (const dao::Error& e) {
        say(e.message());
        return false;
    }
}

// The folder is shared by the CSV and picture dialogs, and is the home folder until a first target
// has been chosen.
QString ViewerWindow::exportFolder() const
{
    const QString kept = m_settings.value(QStringLiteral("Export/ordner")).toString();
    return kept.isEmpty() ? QDir::homePath() : kept;
}

// Starts beside the open log, or in the list's folder when none is open. A cancelled dialog gives
// an empty path and changes nothing.
void ViewerWindow::askOpen()
{
    const QString start = m_data ? QFileInfo(m_data->path).absolutePath() : m_files->path();
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Log-Datenbank öffnen"), start);
    if (!path.isEmpty())
        openFile(path);
}

void ViewerWindow::askScales()
{
    if (!m_data) {
        say(QStringLiteral("Es ist keine Log-Datenbank geöffnet."));
        return;
    }
    // Only the analog channels are offered. The dialog works on its own copy, so cancelling leaves
    // m_scales as it was.
    ScaleDialog dialog(m_data->channels(Table::Analog), m_scales, this);
    if (dialog.exec() == QDialog::Accepted)
        setScales(dialog.scales());
}

void ViewerWindow::askCsv(bool excel, bool scaled)
{
    // exportCsv() checks this as well, but here it spares the user from choosing a file name for
    // nothing.
    if (!m_data) {
        say(QStringLiteral("Es ist keine Log-Datenbank geöffnet, die exportiert werden könnte."));
        return;
    }
    // Only the last suffix is replaced: "messung.2.db" suggests "messung.2.csv".
    const QString name = QFileInfo(m_data->path).completeBaseName() + QStringLiteral(".csv");
    QString target = QFileDialog::getSaveFileName(
        this, QStringLiteral("Gezeigten Bereich als CSV speichern"),
        QDir(exportFolder()).filePath(name), QStringLiteral("CSV-Dateien (*.csv)"));
    target = withSuffix(target, QStringLiteral("csv"));
    if (target.isEmpty())
        return;
    // Kept before writing, so the next dialog starts in this folder even if the export fails.
    m_settings.setValue(QStringLiteral("Export/ordner"), QFileInfo(target).absolutePath());
    exportCsv(target, excel, scaled);
}

void ViewerWindow::askPicture(bool svg)
{
    const QString suffix = svg ? QStringLiteral("svg") : QStringLiteral("png");
    // Unlike the CSV, a picture needs no open log, hence a name to fall back on.
    const QString base =
        m_data ? QFileInfo(m_data->path).completeBaseName() : QStringLiteral("diagramm");
    QString target = QFileDialog::getSaveFileName(
        this,
        svg ? QStringLiteral("Diagramm als SVG speichern")
            : QStringLiteral("Diagramm als PNG speichern"),
        QDir(exportFolder()).filePath(base + QLatin1Char('.') + suffix),
        svg ? QStringLiteral("SVG-Zeichnungen (*.svg)") : QStringLiteral("PNG-Bilder (*.png)"));
    target = withSuffix(target, suffix);
    if (target.isEmpty())
        return;
    m_settings.setValue(QStringLiteral("Export/ordner"), QFileInfo(target).absolutePath());
    if (svg)
        exportSvg(target);
    else
        exportPng(target);
}

QString ViewerWindow::statusText() const
{
    return m_status->text();
}

// Puts the whole line together anew from data, choice, shown range and follow state, so a caller
// need not say what changed. Whoever changes one of these has to call it; for the range,
// rangeChanged() does.
void ViewerWindow::updateStatus()
{
    if (!m_data) {
        m_status->setText(QStringLiteral("Keine Log-Datenbank geöffnet."));
        return;
    }
    qint64 chosenSeries = 0;
    for (char c : m_chosen)
        chosenSeries += c ? 1 : 0;
    QString text = QStringLiteral("%1 Datensätze in %2 Messreihen, %3 gewählt; gezeigt %4 bis %5")
                       .arg(count(m_data->recordCount()), count(qint64(m_data->series.size())),
                            count(chosenSeries),
                            timeStampText(QDateTime::fromMSecsSinceEpoch(m_chart->fromMs())),
                            timeStampText(QDateTime::fromMSecsSinceEpoch(m_chart->toMs())));
    // The total above counts these records too, so the line says how many of them the chart leaves
    // out.
    if (m_data->unplotted > 0)
        text += QStringLiteral("; %1 ohne gültige Zeit oder Wert nicht gezeichnet")
                    .arg(count(m_data->unplotted));
    if (following())
        text += QStringLiteral("; folgt der Datei");
    m_status->setText(text);
}
