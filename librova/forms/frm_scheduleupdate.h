#pragma once

// "Schedule library update": the player is to rebuild a library by itself on
// chosen week days at a chosen time. Librova builds the player's
// "makelibrary" command (the processing options, the library name and the
// music folders) and hands it with the days and the time to the running
// player in one WM_COPYDATA request (kind 0x80D0, 4120 bytes); the player
// answers 1 when it filed the event "LibraryUpdate-<name>".
//
// The player's command grammar has no escape: a name, folder or tag holding
// '"', '|', '<' or '>', and a tag holding ';' (the tags' separator), is
// refused, and so is a command longer than the request's field (2048 UTF-16
// units).
//
// Main thread only; the request itself goes out on the player-link worker,
// bounded, and the answer comes back as a message box.

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTimeEdit;
class TMsgWindow;
class TPlayerMessageQueue;
class TTagsList;

constexpr quintptr kScheduleRequestKind = 0x80D0;
constexpr int kScheduleRequestBytes = 4120;
constexpr int kScheduleCommandMaxUnits = 2048;

// The processing the player applies to the library's tracks.
struct TLibraryUpdateOptions {
    bool Normalize = false;
    double TargetLufs = -9.0;
    bool NormalizeSkip = true;
    bool Silence = false;
    bool SilenceSkip = true;
    bool Mix = false;
    double MixThreshold = -14.0;
    bool MixSkip = true;
    bool BPM = false;
    bool BPMSkip = false;
    bool MixStart = false;
    double MixStartThreshold = -4.0;
    bool MixStartSkip = true;
    bool AddTags = false;
    bool AddTagsOnlyNew = false;
    QStringList Tags;
};

// "makelibrary " + ("<" + the checked options' parts joined by "|" + "> ")
// + the quoted library name + ("|" + the quoted, trimmed folder) per folder.
// Numbers have one decimal in the user's locale. False with a message in
// error when a name, folder or tag holds a character the command cannot
// carry, or the command is longer than kScheduleCommandMaxUnits.
bool BuildLibraryUpdateCommand(const QString& ALibrary, const QStringList& AFolders,
                               const TLibraryUpdateOptions& AOptions, QString& ACommand, QString& AError);

// The 4120-byte request: seven '1'/'0' day flags (Sunday first), a zero
// byte, the start time as a little-endian double (fraction of a day), the
// command in UTF-16LE from offset 16, zeros to the end. ACommand must fit
// (kScheduleCommandMaxUnits).
QByteArray BuildScheduleRequest(const QString& ADays, double ATime, const QString& ACommand);

// AUDays as read: seven '1'/'0' characters, a shorter value padded with '1'.
QString ScheduleDaysFromSetting(const QString& AValue);

class TScheduleUpdateFrm : public QDialog {
    Q_OBJECT
public:
    // ALink carries the request to the player (PlayerWnd).
    TScheduleUpdateFrm(const QString& ALibraryName, TPlayerMessageQueue& ALink, QWidget* parent = nullptr);
    ~TScheduleUpdateFrm() override;

    // "Schedule": checks the folders, builds the command and queues the
    // request; the answer shows as a box. The dialog stays open.
    void Button2Click();
    // The folder picker of BitBtn8 (SelectFolder); true and the folder on OK.
    std::function<bool(QString& dir)> SelectFolder;

    QString FN;
    QPlainTextEdit* Memo1;
    QPushButton* BitBtn8;
    QPushButton* BitBtn9;
    QList<QCheckBox*> cb; // cb_0 (Sunday) to cb_6 (Saturday)
    QTimeEdit* DateTimePicker1;
    QCheckBox* chNormalize;
    QDoubleSpinBox* uTarget;
    QCheckBox* chNSkip;
    QCheckBox* chSilence;
    QCheckBox* chSilenceSkip;
    QCheckBox* chMix;
    QDoubleSpinBox* uMixThreshold;
    QCheckBox* chSkipMix;
    QCheckBox* chBPM;
    QCheckBox* chBPMSkip;
    QCheckBox* chMixStart;
    QDoubleSpinBox* uMixStartThreshold;
    QCheckBox* chSkipMixStart;
    QCheckBox* chAddTags;
    TTagsList* TagsList1;
    QCheckBox* chAddTagsOnlyNew;
    QPushButton* Button2;
    QPushButton* Button1;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int r) override;

private:
    void FormShow();
    void FormClose();
    void UpdateDependents();
    QStringList MemoLines() const;
    QString DaysText() const;
    double TimeValue() const;

    TPlayerMessageQueue& FLink;
    std::unique_ptr<TMsgWindow> FWindow;
    bool FShown = false;
    bool FClosed = false;
};
