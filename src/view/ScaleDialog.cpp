// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/ScaleDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

enum Column { Name, RawFrom, RawTo, From, To, Unit, Columns };

QString number(double v)
{
    return QLocale().toString(v, 'g', 10);
}

// A number as the user types it: in the regional format, or with a point.
bool readNumber(const QString& text, double* v)
{
    bool ok = false;
    *v = QLocale().toDouble(text.trimmed(), &ok);
    if (!ok)
        *v = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok;
}

} // namespace

ScaleDialog::ScaleDialog(const QStringList& channels, const view::ScaleMap& scales, QWidget* parent)
    : QDialog(parent), m_channels(channels), m_before(scales)
{
    setWindowTitle(QStringLiteral("Skalen der Analogkanäle"));
    auto* help = new QLabel(QStringLiteral(
        "Ein Kanal mit Haken wird auf seiner Skala gezeigt und exportiert: der erste Rohwert "
        "steht für den ersten Wert, der zweite für den zweiten (zum Beispiel 0 bis 255 für "
        "0 bis 5 V). Die Skalen gelten für diese Datei und bleiben in den Einstellungen; die "
        "Log-Datenbank wird nicht verändert."));
    help->setWordWrap(true);
    m_table = new QTableWidget(int(channels.size()), Columns);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Kanal"), QStringLiteral("Rohwert von"),
                                        QStringLiteral("Rohwert bis"), QStringLiteral("Wert von"),
                                        QStringLiteral("Wert bis"), QStringLiteral("Einheit")});
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    for (int row = 0; row < channels.size(); ++row) {
        const auto found = scales.find(channels[row]);
        const view::ChannelScale s = found == scales.end() ? view::ChannelScale() : found->second;
        auto* name = new QTableWidgetItem(channels[row]);
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        name->setCheckState(s.active ? Qt::Checked : Qt::Unchecked);
        m_table->setItem(row, Name, name);
        m_table->setItem(row, RawFrom, new QTableWidgetItem(number(s.rawFrom)));
        m_table->setItem(row, RawTo, new QTableWidgetItem(number(s.rawTo)));
        m_table->setItem(row, From, new QTableWidgetItem(number(s.from)));
        m_table->setItem(row, To, new QTableWidgetItem(number(s.to)));
        m_table->setItem(row, Unit, new QTableWidgetItem(s.unit));
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &ScaleDialog::check);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(help);
    layout->addWidget(m_table);
    layout->addWidget(buttons);
    resize(640, 280);
}

view::ScaleMap ScaleDialog::scales() const
{
    view::ScaleMap out = m_before;
    for (int row = 0; row < m_channels.size(); ++row) {
        view::ChannelScale s;
        s.active = m_table->item(row, Name)->checkState() == Qt::Checked;
        const bool ok = readNumber(m_table->item(row, RawFrom)->text(), &s.rawFrom) &&
                        readNumber(m_table->item(row, RawTo)->text(), &s.rawTo) &&
                        readNumber(m_table->item(row, From)->text(), &s.from) &&
                        readNumber(m_table->item(row, To)->text(), &s.to);
        s.unit = m_table->item(row, Unit)->text().trimmed();
        if (ok && s.valid())
            out[m_channels[row]] = s;
    }
    return out;
}

QStringList ScaleDialog::problems() const
{
    QStringList out;
    for (int row = 0; row < m_channels.size(); ++row) {
        view::ChannelScale s;
        if (!readNumber(m_table->item(row, RawFrom)->text(), &s.rawFrom) ||
            !readNumber(m_table->item(row, RawTo)->text(), &s.rawTo) ||
            !readNumber(m_table->item(row, From)->text(), &s.from) ||
            !readNumber(m_table->item(row, To)->text(), &s.to))
            out << QStringLiteral("%1: nicht alle vier Angaben sind Zahlen.").arg(m_channels[row]);
        else if (!s.valid())
            out << QStringLiteral("%1: die beiden Rohwerte müssen verschieden sein.")
                       .arg(m_channels[row]);
    }
    return out;
}

void ScaleDialog::check()
{
    const QStringList p = problems();
    if (p.isEmpty()) {
        accept();
        return;
    }
    QMessageBox::warning(this, windowTitle(), p.join(QLatin1Char('\n')));
}
