#include "widgets/FileList.h"

#include "platform/Files.h"

#include <QDir>

FileList::FileList(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
    // A long name is cut at the edge, as the designed file list does, not shortened with "…".
    setTextElideMode(Qt::ElideNone);
}

bool FileList::setPath(const QString& folder)
{
    if (!QFileInfo(folder).isDir())
        return false;
    folder_ = folder;
    refresh();
    return true;
}

void FileList::refresh()
{
    const QString keep = fileName();
    clear();
    if (folder_.isEmpty())
        return;
    const QStringList names = QDir(folder_).entryList(
        QDir::Files | QDir::System, QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
    for (const QString& n : names) {
        if (isSqliteSideFile(n))
            continue;
        addItem(n);
    }
    if (!keep.isEmpty())
        setFileName(keep);
}

QString FileList::fileName() const
{
    const QListWidgetItem* item = currentItem();
    return item && item->isSelected() ? item->text() : QString();
}

void FileList::setFileName(const QString& name)
{
    const QList<QListWidgetItem*> found = findItems(name, Qt::MatchExactly);
    if (found.isEmpty()) {
        setCurrentItem(nullptr);
        clearSelection();
        return;
    }
    setCurrentItem(found.first());
    found.first()->setSelected(true);
}
