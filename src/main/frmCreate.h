// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/Channels.h"

#include <QMainWindow>
#include <QString>
#include <array>
#include <memory>

class QCloseEvent;
class QLineEdit;
class QPushButton;
struct Platform;
class modFkt;

namespace Ui {
class frmCreate;
}

// The creation window: makes a new, empty log database in the folder
// "Datenbanken" and stores the seven channel names in it; the new database
// becomes the shared one. It hides nothing
// but its own window and the main window it is given; closing it shows the
// main window again and deletes it, so each use starts with its initial texts.
class frmCreate : public QMainWindow
{
    Q_OBJECT
public:
    frmCreate(Platform& platform, modFkt& fkt, QWidget* mainWindow, QWidget* parent = nullptr);
    ~frmCreate() override;

    void btnCreate_Click();

    // Name boxes of analog 1, analog 2 and digital 1 to 5, as the rows of tab_Namen.
    std::array<QLineEdit*, channels::names> txtName{};
    QLineEdit* txtDBName = nullptr;
    QPushButton* btnCreate = nullptr;

    // Full path of the file the last click made or tried to make.
    QString sNewDBPath;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Form_Unload();

    std::unique_ptr<Ui::frmCreate> ui;
    Platform& platform_;
    modFkt& fkt_;
    QWidget* mainWindow_;
};
