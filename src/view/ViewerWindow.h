// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The viewer's window: the log databases of the data folder (or any file), the
// series of the open log to choose from, the chart of what is chosen, and the
// exports. It only reads logs; following one that Travik records into reads
// what was added, every half second, through the platform's timers.

#include "platform/Platform.h"
#include "view/ChannelScale.h"
#include "view/LogData.h"

#include <QMainWindow>
#include <memory>
#include <vector>

class ChartPanel;
class FileList;
class QAction;
class QLabel;
class QSettings;
class QTreeWidget;
class QTreeWidgetItem;
class Timer;

class ViewerWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int followIntervalMs = 500;

    ViewerWindow(Platform& platform, QSettings& settings, QWidget* parent = nullptr);
    ~ViewerWindow() override;

    // Reads the log at path and shows all its series. A file that cannot be read
    // as a log is said (in German) and what was shown stays. False then.
    bool openFile(const QString& path);
    // The file of the data folder's list with that name.
    bool openFromList(const QString& name);
    const view::LogData* data() const { return m_data.get(); }
    QString openPath() const;

    void setFollow(bool on);
    bool following() const;
    // One look at the file for new records, as the follow timer does it.
    void followTick();

    // The series chosen, by index of data()->series.
    const std::vector<char>& chosen() const { return m_chosen; }
    void chooseSeries(const std::vector<char>& chosen);
    void chooseAll(bool on);

    const view::ScaleMap& scales() const { return m_scales; }
    // Keeps them for this file in the settings and draws with them.
    void setScales(const view::ScaleMap& scales);

    // The records of the shown range, the charts as PNG and SVG. Failures are
    // said; false then.
    bool exportCsv(const QString& target, bool excel, bool scaled);
    bool exportPng(const QString& target);
    bool exportSvg(const QString& target);

    ChartPanel* chart() const { return m_chart; }
    QTreeWidget* seriesTree() const { return m_series; }
    FileList* fileList() const { return m_files; }
    QString statusText() const;

private:
    void buildWindow();
    void showData();
    void fillSeriesTree();
    void updateSeriesTree();
    void seriesItemChanged();
    void applyTreeChoice();
    void updateStatus();
    void say(const QString& text);
    void askOpen();
    void askScales();
    void askCsv(bool excel, bool scaled);
    void askPicture(bool svg);
    QString exportFolder() const;
    // Size, time and identity of the file and its write-ahead log.
    static QString fileSignature(const QString& path);

    Platform& m_platform;
    QSettings& m_settings;
    view::ScaleStore m_store;
    std::unique_ptr<view::LogData> m_data;
    std::vector<char> m_chosen;
    view::ScaleMap m_scales;
    std::unique_ptr<Timer> m_followTimer;
    QString m_signature;       // of the file when last read
    QString m_lastFollowError; // said once while it lasts
    bool m_treeChangePending = false;
    bool m_fillingTree = false;

    FileList* m_files = nullptr;
    QLabel* m_folderLabel = nullptr;
    QTreeWidget* m_series = nullptr;
    std::vector<QTreeWidgetItem*> m_seriesItems; // by index of data()->series
    QTreeWidgetItem* m_tableItems[2] = {nullptr, nullptr};
    ChartPanel* m_chart = nullptr;
    QAction* m_followAction = nullptr;
    QLabel* m_status = nullptr;
};
