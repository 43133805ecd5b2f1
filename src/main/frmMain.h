// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "db/LogFolding.h"
#include "platform/Channels.h"
#include "platform/Platform.h"
#include "record/AnalogRecorder.h"
#include "record/DigitalRecorder.h"
#include "record/SelectedFile.h"
#include "record/ServerWrites.h"

#include <QMainWindow>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

class QCheckBox;
class QLabel;
class QLineEdit;

class ClickableLabel;
class Indicator;
class EventListModel;
class Timer;
class mod8055;
class modFkt;

namespace Ui {
class frmMain;
}

// What a command of the window gave: done, or the German reason why not.
struct CommandResult
{
    bool ok = true;
    QString message;
    static CommandResult failed(const QString& why) { return {false, why}; }
    explicit operator bool() const { return ok; }
};

// The main window: board, file list, the two recorders' switches, the event lists.
class frmMain : public QMainWindow
{
    Q_OBJECT
public:
    frmMain(Platform& platform, mod8055& board, modFkt& fkt, QWidget* parent = nullptr);
    ~frmMain() override;

    // Event handlers, under the designed names.
    void Form_Load();
    void Form_Terminate();
    void lblLoadDB_Click(int Index);
    void lblCon_Click(int Index);
    void lblDigital_Click(int Index);
    void lblAnalog_Click(int Index);
    void Command1_Click();
    void HScroll1_Change();
    void Timer1_Timer();
    void Timer2_Timer();
    void tmrAnalog_Timer();
    void mnuDBCreate_Click();

    // Called by the polling tick.
    void WriteDB_Digital(int16_t iStelleDig);
    void WriteDB_Analog();
    // Lists what a log on a server stored since, and tells what it says; the
    // writer's thread has this called on the window's.
    void showServerWrites();
    ServerWrites& serverWrites() { return serverWrites_; }

    // What the handlers do, for callers that need the outcome (the start
    // options). Each shows what the window shows.
    CommandResult connectBoard();
    void disconnectBoard();
    // Selects the file of that name in the file list, as a user's click does.
    CommandResult selectDatabase(const QString& name);
    // Loads the selected file; nothing selected is a failure here.
    CommandResult loadSelectedDatabase();
    CommandResult switchDigital(bool on);
    CommandResult switchAnalog(bool on);

    // Controls, named and indexed as designed.
    Ui::frmMain* ui() const { return ui_.get(); }
    std::array<ClickableLabel*, 1> lblLoadDB{};
    std::array<ClickableLabel*, 1> lblCon{};
    std::array<ClickableLabel*, 1> lblDigital{};
    std::array<ClickableLabel*, 1> lblAnalog{};
    std::array<QLabel*, 1> lblUpd{};
    std::array<QLabel*, 1> lblStatusDB{};
    std::array<QLabel*, channels::names> lblBeschr{};
    std::array<QLineEdit*, channels::names> txtFkt{};
    std::array<QLabel*, channels::analog> lblAlg{};
    std::array<QCheckBox*, channels::analog> chkAnalog{};
    std::array<Indicator*, channels::digital> shpDg{};
    EventListModel* lsEventsAnaModel = nullptr;
    EventListModel* lsEventsDigModel = nullptr;

    Timer& Timer1() { return *timer1_; }
    Timer& Timer2() { return digital_.holdOff(); }
    Timer& tmrAnalog() { return analog_.holdOff(); }

    // State, as designed; the recorders' part lives in the recorders.
    QString sDBPath;
    bool& bDigBusy() { return digital_.bDigBusy; }
    bool& bAnaBusy() { return analog_.bAnaBusy; }
    int32_t lCardResult = 0;
    bool bCardOnline = false;
    bool& bAnalogActive() { return analog_.bAnalogActive; }
    bool& bDigitalActive() { return digital_.bDigitalActive; }
    int16_t& iMessreiheDig() { return digital_.iMessreiheDig; }
    int16_t& iMessreiheAna() { return analog_.iMessreiheAna; }

    DigitalRecorder& digitalRecorder() { return digital_; }
    AnalogRecorder& analogRecorder() { return analog_; }

private:
    void setUpControls();
    // The selected file's full path; empty when nothing is selected.
    QString selectedDatabasePath() const;
    // Says once that recording pauses for want of readings, and once that they came back.
    void tellReadings(const std::optional<QString>& noReading);
    // Lists what was written and tells each new failure.
    void showWrite(const WriteResult& r, EventListModel* list);
    // Files the list cannot show, told when they are new.
    void tellUnlistedFiles();

    Platform& platform_;
    mod8055& board_;
    modFkt& fkt_;
    std::unique_ptr<Ui::frmMain> ui_;
    std::unique_ptr<Timer> timer1_;
    SelectedFile selected_;
    // Before the recorders, so it outlives them: their records for a server.
    ServerWrites serverWrites_;
    DigitalRecorder digital_;
    AnalogRecorder analog_;
    // Folds the log of the file written into it, between the polls.
    dao::LogFolding folding_;
    // The values of the latest poll, as the board gave them.
    std::array<int32_t, channels::analog> analogRead_{};
    // Re-reading the file list is no new choice of a file.
    bool refreshing_ = false;
    bool pauseTold_ = false;
    QStringList unlisted_; // told already
    bool terminated_ = false;
    // The status line's text before a spool took it over.
    std::optional<QString> statusBeforeSpool_;
};
