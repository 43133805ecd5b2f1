#pragma once

#include "platform/MessageSink.h"

#include <QPointer>
#include <QString>

class QMessageBox;
class QWidget;

// One non-modal message window at a time: a new text replaces the one shown,
// a repeat of it is not stacked. Never opens a nested event loop, so it is
// safe inside a timer handler.
class WindowMessageSink : public MessageSink
{
public:
    explicit WindowMessageSink(QWidget* parent = nullptr) : parent_(parent) {}
    ~WindowMessageSink() override;
    void setParent(QWidget* parent) { parent_ = parent; }
    void showMessage(const QString& text) override;
    QString shownText() const;

private:
    QWidget* parent_;
    QPointer<QMessageBox> box_;
};
