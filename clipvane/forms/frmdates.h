#pragma once

// "Edit start and end dates": the season of the track, a start and an end
// day of the year (SeasonStart / SeasonEnd of cv_season.h). OK stores both
// lists as "2000-MM-DD" (00 for an empty list); Cancel changes nothing.
//
// Main thread only.

#include <QDialog>

class QComboBox;

class TDatesFrm : public QDialog {
    Q_OBJECT
public:
    explicit TDatesFrm(QWidget* owner);

    QComboBox* cbStartMonth = nullptr;
    QComboBox* cbStartDay = nullptr;
    QComboBox* cbEndMonth = nullptr;
    QComboBox* cbEndDay = nullptr;
    // All four lists to their empty first item.
    void Reset();
    // OK: the lists become SeasonStart and SeasonEnd.
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Each list's spoken name: its date's caption and which part it is.
    void NameLists();
    // The day list of a month, keeping the selected day where it exists.
    static void FillDays(QComboBox* days, int month);
    bool FShown = false;
};

// Shows the dialog modal; true when it closed with OK.
bool EditSeasonDates(QWidget* owner);
