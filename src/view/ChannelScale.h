// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A linear scale per analog channel (raw 0..255 read as 0..5 V), kept in the
// user's settings for each log file, never in the log.

#include <QString>
#include <map>

class QSettings;

namespace view {

struct ChannelScale
{
    bool active = false;
    double rawFrom = 0;
    double rawTo = 255;
    double from = 0;
    double to = 5;
    QString unit;

    // A raw value as the scale reads it; the raw value itself while inactive.
    double apply(double raw) const;
    // Two different raw values, finite numbers.
    bool valid() const;
    // Enough decimals to tell one raw step from the next.
    int decimals() const;
    bool operator==(const ChannelScale& o) const;
};

using ScaleMap = std::map<QString, ChannelScale>; // by channel name

class ScaleStore
{
public:
    explicit ScaleStore(QSettings& settings) : m_settings(settings) {}

    // The scales kept for the log at path (made canonical, so that every way to
    // name the file finds them).
    ScaleMap scales(const QString& path) const;
    void setScales(const QString& path, const ScaleMap& scales);

private:
    static QString groupOf(const QString& path);
    QSettings& m_settings;
};

} // namespace view
