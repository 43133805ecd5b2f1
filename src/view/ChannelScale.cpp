// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/ChannelScale.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QSettings>
#include <cmath>

namespace view {

double ChannelScale::apply(double raw) const
{
    if (!active || !valid())
        return raw;
    return from + (raw - rawFrom) * (to - from) / (rawTo - rawFrom);
}

bool ChannelScale::valid() const
{
    return std::isfinite(rawFrom) && std::isfinite(rawTo) && std::isfinite(from) &&
           std::isfinite(to) && rawFrom != rawTo;
}

int ChannelScale::decimals() const
{
    if (!active || !valid())
        return 0;
    const double step = std::abs((to - from) / (rawTo - rawFrom));
    if (step == 0 || step >= 1)
        return step == 0 ? 0 : 1;
    return std::min(6, int(std::ceil(-std::log10(step))) + 1);
}

bool ChannelScale::operator==(const ChannelScale& o) const
{
    return active == o.active && rawFrom == o.rawFrom && rawTo == o.rawTo && from == o.from &&
           to == o.to && unit == o.unit;
}

QString ScaleStore::groupOf(const QString& path)
{
    QFileInfo fi(path);
    const QString canonical =
        fi.canonicalFilePath().isEmpty() ? fi.absoluteFilePath() : fi.canonicalFilePath();
    // Paths hold separators that settings keys must not: the file is named by a hash.
    return QStringLiteral("Dateien/") +
           QString::fromLatin1(
               QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha1)
                   .toHex()
                   .left(20));
}

ScaleMap ScaleStore::scales(const QString& path) const
{
    ScaleMap out;
    m_settings.beginGroup(groupOf(path));
    const int n = m_settings.beginReadArray(QStringLiteral("Kanaele"));
    for (int i = 0; i < n; ++i) {
        m_settings.setArrayIndex(i);
        ChannelScale s;
        s.active = m_settings.value(QStringLiteral("aktiv"), false).toBool();
        s.rawFrom = m_settings.value(QStringLiteral("roh_von"), 0.0).toDouble();
        s.rawTo = m_settings.value(QStringLiteral("roh_bis"), 255.0).toDouble();
        s.from = m_settings.value(QStringLiteral("von"), 0.0).toDouble();
        s.to = m_settings.value(QStringLiteral("bis"), 5.0).toDouble();
        s.unit = m_settings.value(QStringLiteral("einheit")).toString();
        const QString name = m_settings.value(QStringLiteral("kanal")).toString();
        if (!name.isEmpty())
            out[name] = s;
    }
    m_settings.endArray();
    m_settings.endGroup();
    return out;
}

void ScaleStore::setScales(const QString& path, const ScaleMap& scales)
{
    m_settings.beginGroup(groupOf(path));
    m_settings.remove(QString());
    QFileInfo fi(path);
    m_settings.setValue(QStringLiteral("datei"), fi.canonicalFilePath().isEmpty()
                                                     ? fi.absoluteFilePath()
                                                     : fi.canonicalFilePath());
    m_settings.beginWriteArray(QStringLiteral("Kanaele"), int(scales.size()));
    int i = 0;
    for (const auto& [name, s] : scales) {
        m_settings.setArrayIndex(i++);
        m_settings.setValue(QStringLiteral("kanal"), name);
        m_settings.setValue(QStringLiteral("aktiv"), s.active);
        m_settings.setValue(QStringLiteral("roh_von"), s.rawFrom);
        m_settings.setValue(QStringLiteral("roh_bis"), s.rawTo);
        m_settings.setValue(QStringLiteral("von"), s.from);
        m_settings.setValue(QStringLiteral("bis"), s.to);
        m_settings.setValue(QStringLiteral("einheit"), s.unit);
    }
    m_settings.endArray();
    m_settings.endGroup();
    m_settings.sync();
}

} // namespace view
