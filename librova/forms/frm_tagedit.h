#pragma once

// "Tag editor": edits the tags and the additional track information of the
// rows selected in Librova's track grid. With exactly one selected row it
// shows that track's values and artwork, and Prev/Next (Page Up/Page Down)
// write the track and step through the grid; with several rows it starts
// empty and only what the user fills in is written to every selected track
// (an empty text, an empty rating or gender, a grey "Disable song", "No
// change" of the file type leave each track's own value).
//
// Everything goes through the track-information store (ReadTrackInfo,
// WriteTrackInfo); the database is never touched directly. A track whose
// tags or additional information could not be written is named in one
// message after the run; the others are written.
//
// Only what the user changed is written, over a fresh read of each file at
// write time (librova/core/lv_tagmerge.h): a play count or cue point that
// another program wrote while the window was open stays. Tags or additional
// information that cannot be read are never overwritten with blanks: a
// single track whose tags or additional information could not be read is
// announced, and a part that cannot be read when it is written is left
// alone, a change to it counting as failed.
//
// Main thread only.

#include "Common/sv_basetypes.h"
#include "librova/core/lv_tagmerge.h"

#include <QDialog>
#include <QImage>
#include <QString>

#include <array>
#include <functional>
#include <memory>

class QBuffer;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;
class TLibraryGrid;
class TNvConfirmCheckBox;
class TTagsList;

class TTagEditFrm : public QDialog {
    Q_OBJECT
public:
    explicit TTagEditFrm(QWidget* parent = nullptr);
    ~TTagEditFrm() override;

    // The grid whose selected rows are edited (not owned); set before
    // showing.
    TLibraryGrid* FLV = nullptr;

    // The working record.
    TPlaylistEntry T;
    int CustomFieldCnt = 0;

    // Reads the custom field names and, with one selected row, the track;
    // runs one event after the first show and after Prev/Next.
    void LoadSelection();
    void ShowValues(bool multi);
    // T := the controls' values.
    void CollectValues();
    // The record the controls show, in the form CollectValues gives it.
    TPlaylistEntry ControlValues() const;
    // What the window asks to be written: T and the check boxes, with the
    // single track's values as shown (librova/core/lv_tagmerge.h).
    TTagEdit CollectEdit() const;
    // Writes T over the selected rows; false when a track failed (the
    // failures have been shown). A Cancel in the progress window drops the
    // track being written unless its save has changed the file already
    // (TBehindProgress).
    bool WriteTracks();

    void Button1Click();  // OK
    // Prev (step -1) and Next (step +1).
    void btPrevClick(int step);
    void btArtworkEditClick();
    void btArtworkRemoveClick();
    void btArtworkSaveClick();

    // True when exactly one row was loaded (single-track mode).
    bool SingleTrack() const { return FSingle; }
    // Single-track mode and the track's tags, or its additional
    // information, could not be read when it was shown.
    bool TagsUnread() const { return FSingle && FTagsUnread; }
    bool AddInfoUnread() const { return FSingle && FAddInfoUnread; }
    const QString& FileName() const { return FFilename; }
    bool ArtworkModified() const { return FArtworkModified; }
    // The artwork bytes; empty when there is none.
    QByteArray ArtworkBytes() const;
    const QImage& Thumbnail() const { return FArtworkBmp; }

    // The picture chooser of "Change" (JPEG files); empty on Cancel. Tests
    // replace it.
    std::function<QString(QWidget* parent)> OpenPicture;
    // Plays a file in the pre-listen window; the "Prelisten" button shows
    // only when it is set.
    std::function<void(const QString& fileName)> Prelisten;
    // The main window is closing (TLibraryFrm::Closing): a write waiting
    // for the database stops as at Cancel, and Prev/Next then close the
    // window instead of loading the next track.
    std::function<bool()> Abandon;

    // Controls by their names.
    QLabel* Label7;
    QLineEdit* title;
    QLineEdit* artist;
    QLineEdit* album;
    QLineEdit* year;
    QLineEdit* comm;
    QComboBox* cbGenre;
    QPushButton* Button25;
    QLineEdit* edPublisher;
    QLineEdit* edAlbumArtist;
    QLineEdit* edComposer;
    QLineEdit* edCopyright;
    QLineEdit* edTrackNum;
    QComboBox* ComboBox2;  // rating
    QComboBox* ComboBox3;  // gender
    QComboBox* cbLanguage;
    QPushButton* Button3;
    QComboBox* cbFiletypeId;
    QCheckBox* chNoChangeFT;
    QLineEdit* edPlaycount;
    TTagsList* TagsList1;
    QWidget* pnCF;
    std::array<QLabel*, 5> lbCF;
    std::array<QLineEdit*, 5> edCF;
    QCheckBox* chDisableSong;
    QComboBox* cbStartMonth;
    QComboBox* cbStartDay;
    QComboBox* cbEndMonth;
    QComboBox* cbEndDay;
    QCheckBox* chClearPlaycount;
    TNvConfirmCheckBox* CheckBox1;
    QLabel* PaintBox1;
    QToolButton* btArtworkEdit;
    QToolButton* btArtworkRemove;
    QToolButton* btArtworkSave;
    QPushButton* btPrelisten;
    QPushButton* btPrev;
    QPushButton* btNext;
    QPushButton* Button1;
    QPushButton* Button2;

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormShow();
    void PostLoadSelection();
    void FillFileTypes();
    void SelectFileType(const QString& identifier);
    void RebuildThumbnail();
    void FillDays(QComboBox* month, QComboBox* day);
    void ShowDate(const QString& date, QComboBox* month, QComboBox* day);
    QString CollectDate(const QComboBox* month, const QComboBox* day) const;
    void ListDropDown(QComboBox* box, const QString& fileName);

    bool FShown = false;
    // WriteTracks runs; the window was closed with Cancel meanwhile.
    bool FSaving = false;
    bool FClosedWhileSaving = false;
    bool FSingle = false;
    bool FTagsUnread = false;
    bool FAddInfoUnread = false;
    // The single track's values as shown, to tell what the user changed.
    TPlaylistEntry FShownValues;
    Qt::CheckState FShownDisable = Qt::Unchecked;
    std::unique_ptr<QBuffer> FArtworkStream;
    QImage FArtworkBmp;
    bool FArtworkModified = false;
    QString FFilename;
};

// "2000-MM-DD" of a month index (1 to 12) and a day index when both are
// above 0; a single blank for the month "(clear)" (index 13); else empty.
QString TagEditDateText(int monthIndex, int dayIndex);
// Days of month (1 to 12, clamped) in the year 2000.
int TagEditDaysInMonth(int month);
