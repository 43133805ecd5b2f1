// SPDX-License-Identifier: GPL-3.0-or-later
#include "widgets/WindowMessageSink.h"

#include <QMessageBox>

// Collects messages in one reusable box, created by the first message. Whether the box is visible
// decides if the stored list still counts, both when a message is added and when the list is
// queried.
WindowMessageSink::~WindowMessageSink()
{
    // The box may already have been deleted with its parent window; the QPointer is null then and
    // the delete does nothing.
    delete box_.data();
}

void WindowMessageSink::showMessage(const QString& text)
{
    if (!box_) {
        box_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Travik"), QString(),
                               QMessageBox::Ok, parent_);
        box_->setWindowModality(Qt::NonModal);
        box_->setTextFormat(Qt::PlainText);
    }
    // Closed by the user: what it listed has been read.
    if (!box_->isVisible())
        messages_.clear();
    if (!messages_.contains(text)) {
        messages_.prepend(text);
        box_->setText(messages_.join(QStringLiteral("\n\n")));
    }
    box_->show();
    box_->raise();
}

QStringList WindowMessageSink::openMessages() const
{
    return box_ && box_->isVisible() ? messages_ : QStringList();
}

QString WindowMessageSink::shownText() const
{
    return box_ && box_->isVisible() ? box_->text() : QString();
}
