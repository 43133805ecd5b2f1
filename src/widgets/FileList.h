#pragma once

#include <QListWidget>

// The file list: every file of one folder, sorted by name. SQLite's side
// files and hidden files are not log databases and are left out.
class FileList : public QListWidget
{
    Q_OBJECT
public:
    explicit FileList(QWidget* parent = nullptr);

    // False when the folder does not exist.
    bool setPath(const QString& folder);
    QString path() const { return folder_; }
    // Reads the folder again, keeping the selection if that file is still there.
    void refresh();
    // The selected file's name alone, empty when nothing is selected.
    QString fileName() const;
    void setFileName(const QString& name);

private:
    QString folder_;
};
