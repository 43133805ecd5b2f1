#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

class QMessageBox;
class QWidget;

// Where the windows tell the user that something failed.
class MessageSink
{
public:
    virtual ~MessageSink() = default;
    virtual void showMessage(const QString& text) = 0;
};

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

// Keeps the messages, for tests.
class ListMessageSink : public MessageSink
{
public:
    void showMessage(const QString& text) override { messages.append(text); }
    QStringList messages;
};
