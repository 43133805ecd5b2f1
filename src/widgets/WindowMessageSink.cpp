#include "widgets/WindowMessageSink.h"

#include <QMessageBox>

WindowMessageSink::~WindowMessageSink()
{
    delete box_.data();
}

void WindowMessageSink::showMessage(const QString& text)
{
    if (!box_) {
        box_ = new QMessageBox(QMessageBox::Warning, QStringLiteral("Travik"), text, QMessageBox::Ok,
                               parent_);
        box_->setAttribute(Qt::WA_DeleteOnClose);
        box_->setWindowModality(Qt::NonModal);
    } else if (box_->text() != text) {
        box_->setText(text);
    }
    box_->show();
    box_->raise();
}

QString WindowMessageSink::shownText() const
{
    return box_ && box_->isVisible() ? box_->text() : QString();
}
