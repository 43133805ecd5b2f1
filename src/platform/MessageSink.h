// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// Where the program tells the user that something failed.
class MessageSink
{
public:
    virtual ~MessageSink() = default;
    virtual void showMessage(const QString& text) = 0;
};

// Keeps the messages, for tests.
class ListMessageSink : public MessageSink
{
public:
    void showMessage(const QString& text) override { messages.append(text); }
    QStringList messages;
};
