// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QListView>
#include <QStringList>
#include <memory>

class QThread;

// The file list: every file of one folder, sorted by name as the regional
// format sorts text, capitals and small letters alike. SQLite's side files,
// hidden files and names that are not valid UTF-8 are not log databases one
// could open and are left out. The names are kept in one buffer, with no
// widget item and no look at the file each: a folder of 100,000 logs costs a
// few megabytes.
class FileList : public QListView
{
    Q_OBJECT
public:
    struct Result; // of one reading of the folder

    explicit FileList(QWidget* parent = nullptr);
    ~FileList() override;

    enum class Reading {
        Now,
        // The window need not wait for a folder of many files: the list fills
        // once the folder is read, and whatever asks for its rows earlier
        // waits for the reading.
        InBackground,
    };
    // False when the folder does not exist.
    bool setPath(const QString& folder, Reading reading = Reading::Now);
    QString path() const { return folder_; }
    // Reads the folder again, keeping the selection if that file is still there.
    void refresh();
    // The selected file's name alone, empty when nothing is selected.
    QString fileName() const;
    void setFileName(const QString& name);

    // The rows as shown.
    int count() const;
    QString name(int row) const;
    // What the last reading of the folder left out for not being valid UTF-8.
    QStringList unrepresentable() const;

Q_SIGNALS:
    // The current row changed: by keys, by a click or by setFileName.
    void currentNameChanged();
    // A reading of the folder is shown.
    void folderRead();

private:
    class Model;
    // Waits for a reading in the background, if any, and shows it.
    void finishReading() const;
    void show(Result& r);

    QString folder_;
    Model* model_;
    QStringList unrepresentable_;
    // The last reading in the folder's own order, to tell whether it changed.
    quint64 readHash_ = 0;
    QThread* reader_ = nullptr;
    std::unique_ptr<Result> pending_;
};
