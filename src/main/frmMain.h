#pragma once

#include "platform/Platform.h"

#include <QMainWindow>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

class QCheckBox;
class QLabel;
class QLineEdit;

class ClickableLabel;
class Indicator;
class EventListModel;
class Timer;
class mod8055;

namespace Ui {
class frmMain;
}

// The main window: board, file list, both recorders, the event lists.
class frmMain : public QMainWindow
{
    Q_OBJECT
public:
    frmMain(Platform& platform, mod8055& board, QWidget* parent = nullptr);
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

    // Controls, named and indexed as designed.
    Ui::frmMain* ui() const { return ui_.get(); }
    std::array<ClickableLabel*, 1> lblLoadDB{};
    std::array<ClickableLabel*, 1> lblCon{};
    std::array<ClickableLabel*, 1> lblDigital{};
    std::array<ClickableLabel*, 1> lblAnalog{};
    std::array<QLabel*, 1> lblUpd{};
    std::array<QLabel*, 1> lblStatusDB{};
    std::array<QLabel*, 7> lblBeschr{};
    std::array<QLineEdit*, 7> txtFkt{};
    std::array<QLabel*, 2> lblAlg{};
    std::array<QCheckBox*, 2> chkAnalog{};
    std::array<Indicator*, 5> shpDg{};
    EventListModel* lsEventsAnaModel = nullptr;
    EventListModel* lsEventsDigModel = nullptr;

    Timer& Timer1() { return *timer1_; }
    Timer& Timer2() { return *timer2_; }
    Timer& tmrAnalog() { return *tmrAnalog_; }

    // State, as designed.
    QString sDBPath;
    bool bDigBusy = false;
    bool bAnaBusy = false;
    int32_t lCardResult = 0;
    bool bCardOnline = false;
    bool bAnalogActive = false;
    bool bDigitalActive = false;
    QString sFkt;
    QString sZeit;
    int16_t iMessreiheDig = 0;
    int16_t iMessreiheAna = 0;

private:
    void setUpControls();
    QString selectedDatabasePath() const;
    // Reports a failed write once while the same cause persists.
    void reportWriteFailure(QString& last, const QString& message);
    // Throws when another file now stands at the selected path than the one
    // written or loaded since the user selected it; else remembers this one.
    void checkSelectedFile(const QString& notSaved);
    void forgetSelectedFile();

    Platform& platform_;
    mod8055& board_;
    std::unique_ptr<Ui::frmMain> ui_;
    std::unique_ptr<Timer> timer1_;
    std::unique_ptr<Timer> timer2_;
    std::unique_ptr<Timer> tmrAnalog_;
    QString lastDigFailure_;
    QString lastAnaFailure_;
    // Device and inode of the selected file, once written or loaded: a file put
    // in its place by someone else is written only after the user selects it.
    std::optional<std::pair<quint64, quint64>> selectedFile_;
    bool terminated_ = false;
};
