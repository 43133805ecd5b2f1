// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/FileList.h"

#include "platform/Files.h"

#include <QAbstractListModel>
#include <QCollator>
#include <QFileInfo>
#include <QHashFunctions>
#include <QThread>

#include <algorithm>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <numeric>
#include <vector>

namespace {

using Names = std::shared_ptr<const FolderListing>;

QStringView nameAt(const FolderListing& l, size_t i, QString* buffer)
{
    *buffer = QString::fromUtf8(l.bytes.constData() + l.starts[i], l.starts[i + 1] - l.starts[i]);
    return *buffer;
}

QByteArrayView bytesAt(const FolderListing& l, size_t i)
{
    return QByteArrayView(l.bytes.constData() + l.starts[i], l.starts[i + 1] - l.starts[i]);
}

} // namespace

// The names as shown, sorted, one after the other in UTF-8; a row's text is
// made when it is drawn.
class FileList::Model : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() || !names_ ? 0 : int(names_->count());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
            return {};
        return name(index.row());
    }
    QString name(int row) const
    {
        QString s;
        nameAt(*names_, size_t(row), &s);
        return s;
    }
    int find(const QString& name) const
    {
        const QByteArray utf8 = name.toUtf8();
        for (int row = 0; row < rowCount(); ++row)
            if (bytesAt(*names_, size_t(row)) == utf8)
                return row;
        return -1;
    }
    const Names& names() const { return names_; }
    void setNames(Names names)
    {
        beginResetModel();
        names_ = std::move(names);
        endResetModel();
    }

private:
    Names names_;
};

struct FileList::Result
{
    Names sorted; // unless unchanged
    QStringList unrepresentable;
    quint64 hash = 0;
    bool unchanged = false;
};

namespace {

quint64 hashOf(const FolderListing& l)
{
    return qHashBits(l.bytes.constData(), size_t(l.bytes.size()),
                     qHashBits(l.starts.data(), l.starts.size() * sizeof(quint32)));
}

// The names of a listing as UTF-16, one after the other in one string, with
// where each begins and where the last one ends.
struct Utf16Names
{
    QString text;
    std::vector<qsizetype> starts;
    QStringView name(size_t i) const
    {
        return QStringView(text).mid(starts[i], starts[i + 1] - starts[i]);
    }
};

Utf16Names utf16(const FolderListing& l)
{
    Utf16Names out;
    // Valid UTF-8 names one after the other decode as one text; a name's
    // length in UTF-16 is its count of characters and of those beyond the
    // first 65,536, which take two units.
    out.text = QString::fromUtf8(l.bytes);
    out.starts.reserve(l.starts.size());
    qsizetype at = 0;
    out.starts.push_back(0);
    for (size_t i = 0; i + 1 < l.starts.size(); ++i) {
        for (quint32 k = l.starts[i]; k < l.starts[i + 1]; ++k) {
            const uchar c = uchar(l.bytes[qsizetype(k)]);
            at += (c & 0xC0) != 0x80;
            at += c >= 0xF0;
        }
        out.starts.push_back(at);
    }
    return out;
}

// Each unit folded to one case as QString::compare folds it, character by
// character, so that the lengths stay.
QString foldedByCharacter(const QString& text)
{
    QString out(text.size(), Qt::Uninitialized);
    QChar* to = out.data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            const char32_t folded = QChar::toCaseFolded(QChar::surrogateToUcs4(c, text[i + 1]));
            to[i] = QChar::highSurrogate(folded);
            to[i + 1] = QChar::lowSurrogate(folded);
            ++i;
        } else {
            to[i] = c.toCaseFolded();
        }
    }
    return out;
}

// The order in which the regional format sorts names, capitals and small
// letters alike; names that differ only there in the order of their code
// units. The C locale has no collation: its sort keys would tell capitals
// from small letters, so there names are compared as the collator compares
// them, folded to one case.
class NameOrder
{
public:
    NameOrder() { collator_.setCaseSensitivity(Qt::CaseInsensitive); }

    // The order of all names of l, each name's sort key made once.
    std::vector<int> of(const FolderListing& l) const
    {
        const size_t n = size_t(l.count());
        const Utf16Names names = utf16(l);
        std::vector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        if (isC()) {
            const Utf16Names folded{foldedByCharacter(names.text), names.starts};
            std::sort(order.begin(), order.end(), [&](int a, int b) {
                const int c = folded.name(size_t(a)).compare(folded.name(size_t(b)));
                return c != 0 ? c < 0 : names.name(size_t(a)) < names.name(size_t(b));
            });
        } else {
            std::vector<QCollatorSortKey> keys;
            keys.reserve(n);
            QString one;
            for (size_t i = 0; i < n; ++i) {
                const QStringView name = names.name(i);
                one.setUnicode(name.data(), name.size());
                keys.push_back(collator_.sortKey(one));
            }
            std::sort(order.begin(), order.end(), [&](int a, int b) {
                const int c = keys[size_t(a)].compare(keys[size_t(b)]);
                return c != 0 ? c < 0 : names.name(size_t(a)) < names.name(size_t(b));
            });
        }
        return order;
    }

    // One name against another, as of() orders them.
    bool less(QStringView a, QStringView b) const
    {
        const int c = isC() ? QStringView(foldedByCharacter(a.toString()))
                                  .compare(foldedByCharacter(b.toString()))
                            : collator_.compare(a, b);
        return c != 0 ? c < 0 : a < b;
    }

private:
    bool isC() const { return collator_.locale().language() == QLocale::C; }
    QCollator collator_;
};

// The names of l in the order given.
Names arranged(const FolderListing& l, const std::vector<int>& order)
{
    auto out = std::make_shared<FolderListing>();
    out->ok = l.ok;
    out->bytes.reserve(l.bytes.size());
    out->starts.reserve(l.starts.size());
    out->starts.push_back(0);
    for (int i : order) {
        out->bytes.append(bytesAt(l, size_t(i)));
        out->starts.push_back(quint32(out->bytes.size()));
    }
    return out;
}

struct Hashed
{
    size_t hash;
    int index;
    bool operator<(const Hashed& o) const
    {
        return hash != o.hash ? hash < o.hash : index < o.index;
    }
};

std::vector<Hashed> byHash(const FolderListing& l)
{
    std::vector<Hashed> out(size_t(l.count()));
    for (size_t i = 0; i < out.size(); ++i) {
        const QByteArrayView b = bytesAt(l, i);
        out[i] = {qHashBits(b.data(), size_t(b.size())), int(i)};
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The new reading sorted by way of the last one, when only a few names came
// or went: those kept stay in their order, those that came are put in their
// places. Nothing when too much changed for that to pay.
Names updated(const FolderListing& read, const FolderListing& shown, const NameOrder& order)
{
    const std::vector<Hashed> now = byHash(read);
    const std::vector<Hashed> before = byHash(shown);
    std::vector<bool> kept(before.size(), false);
    std::vector<int> came;
    size_t b = 0;
    for (const Hashed& h : now) {
        while (b < before.size() && before[b].hash < h.hash)
            ++b;
        bool found = false;
        for (size_t k = b; k < before.size() && before[k].hash == h.hash; ++k)
            if (bytesAt(shown, size_t(before[k].index)) == bytesAt(read, size_t(h.index))) {
                kept[size_t(before[k].index)] = true;
                found = true;
                break;
            }
        if (!found)
            came.push_back(h.index);
    }
    const size_t went = size_t(std::count(kept.begin(), kept.end(), false));
    if ((came.size() + went) * 16 > before.size() + 64)
        return nullptr;

    FolderListing added;
    added.starts.push_back(0);
    for (int i : came) {
        added.bytes.append(bytesAt(read, size_t(i)));
        added.starts.push_back(quint32(added.bytes.size()));
    }
    const std::vector<int> addedOrder = order.of(added);
    auto out = std::make_shared<FolderListing>();
    out->ok = read.ok;
    out->bytes.reserve(read.bytes.size());
    out->starts.reserve(read.starts.size());
    out->starts.push_back(0);
    const size_t rows = size_t(shown.count());
    size_t row = 0; // the rows before it are in out
    QString a, s;
    for (int i : addedOrder) {
        const QStringView name = nameAt(added, size_t(i), &a);
        // Its place among the rows shown, from where the last one went.
        size_t lo = row, hi = rows;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            if (order.less(name, nameAt(shown, mid, &s)))
                hi = mid;
            else
                lo = mid + 1;
        }
        for (; row < lo; ++row)
            if (kept[row]) {
                out->bytes.append(bytesAt(shown, row));
                out->starts.push_back(quint32(out->bytes.size()));
            }
        out->bytes.append(bytesAt(added, size_t(i)));
        out->starts.push_back(quint32(out->bytes.size()));
    }
    for (; row < rows; ++row)
        if (kept[row]) {
            out->bytes.append(bytesAt(shown, row));
            out->starts.push_back(quint32(out->bytes.size()));
        }
    return out;
}

// Reads the folder: unchanged since the last reading, or its names sorted.
FileList::Result readFolder(const QString& folder, const Names& shown, quint64 lastHash)
{
    FileList::Result r;
    {
        FolderListing read = listFolder(folder);
        r.hash = hashOf(read);
        r.unrepresentable = std::move(read.unrepresentable);
        r.unchanged = shown && read.count() == shown->count() && r.hash == lastHash;
        if (!r.unchanged) {
            const NameOrder order;
            if (shown && shown->count() > 0)
                r.sorted = updated(read, *shown, order);
            if (!r.sorted)
                r.sorted = arranged(read, order.of(read));
        }
    }
#ifdef __GLIBC__
    // What the reading and the sorting took, some blocks for every file, is
    // free again: its pages go back to the system.
    ::malloc_trim(0);
#endif
    return r;
}

} // namespace

FileList::FileList(QWidget* parent) : QListView(parent), model_(new Model(this))
{
    setModel(model_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    // A long name is cut at the edge, as the designed file list does, not shortened with "…".
    setTextElideMode(Qt::ElideNone);
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            &FileList::currentNameChanged);
}

FileList::~FileList()
{
    if (reader_) {
        reader_->wait();
        delete reader_;
    }
}

bool FileList::setPath(const QString& folder, Reading reading)
{
    finishReading();
    if (!QFileInfo(folder).isDir())
        return false;
    folder_ = folder;
    if (reading == Reading::Now) {
        refresh();
        return true;
    }
    pending_ = std::make_unique<Result>();
    reader_ = QThread::create([folder, shown = model_->names(), hash = readHash_,
                               r = pending_.get()] { *r = readFolder(folder, shown, hash); });
    connect(reader_, &QThread::finished, this, [this] { finishReading(); });
    reader_->start();
    return true;
}

void FileList::finishReading() const
{
    if (!reader_)
        return;
    auto* self = const_cast<FileList*>(this);
    reader_->wait();
    delete reader_;
    self->reader_ = nullptr;
    std::unique_ptr<Result> r = std::move(self->pending_);
    self->show(*r);
}

void FileList::show(Result& r)
{
    const QString keep = fileName();
    unrepresentable_ = std::move(r.unrepresentable);
    if (!r.unchanged) {
        model_->setNames(r.sorted ? std::move(r.sorted) : std::make_shared<FolderListing>());
        readHash_ = r.hash;
    }
    setFileName(keep);
    Q_EMIT folderRead();
}

void FileList::refresh()
{
    finishReading();
    Result r;
    if (!folder_.isEmpty())
        r = readFolder(folder_, model_->names(), readHash_);
    show(r);
}

int FileList::count() const
{
    finishReading();
    return model_->rowCount();
}

QString FileList::name(int row) const
{
    finishReading();
    return row >= 0 && row < model_->rowCount() ? model_->name(row) : QString();
}

QStringList FileList::unrepresentable() const
{
    finishReading();
    return unrepresentable_;
}

QString FileList::fileName() const
{
    finishReading();
    const QModelIndex current = currentIndex();
    return current.isValid() && selectionModel()->isSelected(current) ? model_->name(current.row())
                                                                      : QString();
}

void FileList::setFileName(const QString& name)
{
    finishReading();
    const int row = name.isEmpty() ? -1 : model_->find(name);
    if (row < 0) {
        setCurrentIndex(QModelIndex());
        clearSelection();
        return;
    }
    const QModelIndex index = model_->index(row);
    setCurrentIndex(index);
    selectionModel()->select(index, QItemSelectionModel::Select);
}
