// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/MessageSink.h"

#include <QPointer>
#include <QString>
#include <QStringList>

class QMessageBox;
class QWidget;

// One non-modal message window listing every message not yet dismissed, the
// newest on top: a second failure in one tick must not hide the first. A repeat
// of a listed message is not added again. Closing the window dismisses them all.
// Never opens a nested event loop, so it is safe inside a timer handler.
class WindowMessageSink : public MessageSink
{
public:
    explicit WindowMessageSink(QWidget* parent = nullptr) : parent_(parent) {}
    ~WindowMessageSink() override;
    void setParent(QWidget* parent) { parent_ = parent; }
    void showMessage(const QString& text) override;
    // The listed messages, newest first; empty while the window is closed.
    QStringList openMessages() const;
    // The window's text, empty while it is closed.
    QString shownText() const;

private:
    QWidget* parent_;
    QPointer<QMessageBox> box_;
    QStringList messages_;
};
