// The point rows of Clipvane's main window and how they, the waveform labels
// and the point model stay in step.

#include "clipvane/forms/cvmain.h"

#include "Utils/nv_dpi.h"
#include "Utils/nv_utils.h"
#include "clipvane/forms/audiopaint.h"
#include "clipvane/forms/cvpointedit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <cmath>

bool DetectionUpdate = false;

namespace {

// Hints over a point edit stay this long on screen.
constexpr int kPointHintMs = 15000;
// The rows of the first column; the rest go to the second.
constexpr int kRowsPerColumn = 6;

} // namespace

void TForm2::BuildPointRows(QWidget* pnl1)
{
    auto* grid = new QGridLayout(pnl1);
    grid->setContentsMargins(0, 4, 0, 4);
    grid->setHorizontalSpacing(ScaleByDPI(4));
    grid->setVerticalSpacing(ScaleByDPI(2));
    for (int i = 0; i < kCuePointCount; ++i) {
        const TCuePointInfo& info = CuePointInfo(i);
        TPointRowControls& row = PointRows[i];
        const QString name = QString::fromLatin1(info.EditName).mid(2); // feStart -> Start
        row.Check = new QCheckBox(QString::fromLatin1(info.Caption), pnl1);
        row.Check->setObjectName(QStringLiteral("cb") + name);
        row.Edit = new TPointEdit(pnl1);
        row.Edit->setObjectName(QString::fromLatin1(info.EditName));
        row.Edit->setFixedWidth(ScaleByDPI(76));
        row.Edit->setMaximum(i == cpEnd ? 36000.0 : 3600.0);
        row.Edit->setToolTipDuration(kPointHintMs);
        row.SetButton = new QPushButton(QStringLiteral("Set"), pnl1);
        row.SetButton->setObjectName(QStringLiteral("btnSet") + name);
        row.SetButton->setToolTip(QString::fromLatin1(info.SetKeyText));
        row.TestButton = new QPushButton(QStringLiteral("Test"), pnl1);
        row.TestButton->setObjectName(QStringLiteral("btnTest") + name);
        // Reached with Tab, but a click leaves the focus where it was (on the
        // waveform, for Space).
        row.SetButton->setFocusPolicy(Qt::TabFocus);
        row.TestButton->setFocusPolicy(Qt::TabFocus);
        for (QPushButton* b : {row.SetButton, row.TestButton})
            b->setFixedWidth(ScaleByDPI(40));
        const int r = i % kRowsPerColumn;
        const int c = (i / kRowsPerColumn) * 6;
        grid->addWidget(row.Check, r, c);
        grid->addWidget(row.Edit, r, c + 1);
        grid->addWidget(row.SetButton, r, c + 2);
        grid->addWidget(row.TestButton, r, c + 3);
        if (i == cpFadeIn || i == cpFadeOut || i == cpMix) {
            row.LengthLabel = new QLabel(pnl1);
            row.LengthLabel->setObjectName(QStringLiteral("lbLen") + name);
            row.LengthLabel->hide();
            grid->addWidget(row.LengthLabel, r, c + 4);
        }
        connect(row.Edit, &QDoubleSpinBox::valueChanged, this, [this, i](double v) { PointEditChanged(i, v); });
        connect(row.Check, &QCheckBox::clicked, this, [this, i](bool on) { PointCheckClicked(i, on); });
        connect(row.SetButton, &QPushButton::clicked, this, [this, i] { SetPointFromCursor(i); });
        connect(row.TestButton, &QPushButton::clicked, this, [this, i] { PlayPoint(i); });
    }
    lbHookLength = new QLabel(pnl1);
    lbHookLength->setObjectName(QStringLiteral("lbHookLength"));
    lbHookLength->hide();
    grid->addWidget(lbHookLength, cpHookIn % kRowsPerColumn, 6 + 4);
    btnVoiceInsert = new QPushButton(QStringLiteral("..."), pnl1);
    btnVoiceInsert->setObjectName(QStringLiteral("btnVoiceInsert"));
    btnVoiceInsert->setFixedWidth(ScaleByDPI(28));
    btnVoiceInsert->setFocusPolicy(Qt::TabFocus);
    btnVoiceInsert->setContextMenuPolicy(Qt::CustomContextMenu);
    grid->addWidget(btnVoiceInsert, cpVoiceIns % kRowsPerColumn, 6 + 4);
    VoiceInsertPopup = new QMenu(this);
    VoiceInsertPopup->setObjectName(QStringLiteral("VoiceInsertPopup"));
    connect(VoiceInsertPopup->addAction(QStringLiteral("Play")), &QAction::triggered, this,
            [this] { PlayVoiceInsert(); });
    connect(btnVoiceInsert, &QPushButton::clicked, this, [this] { EditVoiceInsertClick(); });
    connect(btnVoiceInsert, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { VoiceInsertPopup->popup(btnVoiceInsert->mapToGlobal(at)); });
    // Room for the length labels whether they show or not: the rows keep
    // their widths when a fade or mix point is set.
    const int lengthWidth = pnl1->fontMetrics().horizontalAdvance(QStringLiteral("(99.99s)"));
    grid->setColumnMinimumWidth(4, lengthWidth);
    grid->setColumnMinimumWidth(6 + 4, lengthWidth);
    grid->setColumnStretch(5, 1);
    grid->setColumnMinimumWidth(5, ScaleByDPI(8));
    grid->setColumnStretch(11, 1);

    // Tab goes row by row: check box, edit, Set, Test.
    QWidget* previous = nullptr;
    for (const TPointRowControls& row : PointRows) {
        for (QWidget* w : {static_cast<QWidget*>(row.Check), static_cast<QWidget*>(row.Edit),
                           static_cast<QWidget*>(row.SetButton), static_cast<QWidget*>(row.TestButton)}) {
            if (previous)
                setTabOrder(previous, w);
            previous = w;
        }
        if (&row == &PointRows[cpVoiceIns]) {
            setTabOrder(previous, btnVoiceInsert);
            previous = btnVoiceInsert;
        }
    }

    // The labels' order is the points' order: label i is point i.
    connect(AP, &TAudioPaint::LabelDragged, this, [this] { LabelsDragged(); });
}

void TForm2::NamePointRows()
{
    // A screen reader names the repeated buttons by their row: "Set Start",
    // "Test Intro"; the edit by its check box. The captions are the
    // translated ones.
    for (const TPointRowControls& row : PointRows) {
        const QString caption = row.Check->text().remove(QLatin1Char('&'));
        row.Edit->setAccessibleName(caption);
        row.SetButton->setAccessibleName(row.SetButton->text().remove(QLatin1Char('&')) + QLatin1Char(' ') + caption);
        row.TestButton->setAccessibleName(row.TestButton->text().remove(QLatin1Char('&')) + QLatin1Char(' ') + caption);
    }
    btnVoiceInsert->setAccessibleName(PointRows[cpVoiceIns].Check->text().remove(QLatin1Char('&')) +
                                      QStringLiteral(" ..."));
    // The Test under the waveform plays from its cursor.
    btnTest->setAccessibleName(btnTest->text().remove(QLatin1Char('&')) + QLatin1Char(' ') +
                               AP->accessibleName());
}

void TForm2::ShowPoints()
{
    for (int i = 0; i < kCuePointCount; ++i) {
        const TPointRow& row = FPoints.Row(i);
        const QSignalBlocker e(PointRows[i].Edit);
        const QSignalBlocker c(PointRows[i].Check);
        PointRows[i].Edit->setValue(row.Value);
        PointRows[i].Check->setChecked(row.Checked);
        if (i < AP->Labels.size())
            AP->Labels[i]->Pos = FPoints.LabelPos(i);
    }
    AP->update();
    UpdateMixOverlapHint();
    UpdateHookLengthHint();
    UpdateEditHints();
}

void TForm2::PointEditChanged(int index, double value)
{
    // The model always follows the edit; what else moves depends on who
    // changed it.
    FPoints.SetValue(index, value);
    if (FDisableSpinEditChangeEvent || AP->Labels.isEmpty())
        return;
    UpdateMixOverlapHint();
    UpdateHookLengthHint();
    if (DetectionUpdate)
        return;
    AP->Labels[index]->Pos = FPoints.AbsoluteMs(index);
    AP->update();
    if (isVisible() && !PointRows[index].Check->isChecked()) {
        PointRows[index].Check->setChecked(true);
        PointCheckClicked(index, true);
    }
    Changed(TTrackControl::Point);
    UpdateEditHints();
    UpdateTimeLabel();
}

void TForm2::PointCheckClicked(int index, bool checked)
{
    FPoints.SetChecked(index, checked);
    UpdateMixOverlapHint();
    UpdateHookLengthHint();
    if (index < AP->Labels.size())
        AP->Labels[index]->Pos = FPoints.LabelPos(index);
    AP->update();
    Changed(TTrackControl::PointCheck);
    UpdateEditHints();
    UpdateTimeLabel();
}

void TForm2::SetPointMs(int index, qint64 absoluteMs)
{
    FDisableSpinEditChangeEvent = true;
    PointRows[index].Edit->setValue(PointValueFromAbsoluteMs(index, absoluteMs, FFileLenMs));
    FDisableSpinEditChangeEvent = false;
    // Exactly the position set, whatever the edit's range made of it.
    FPoints.SetFromAbsoluteMs(index, absoluteMs);
    PointRows[index].Check->setChecked(true);
    PointCheckClicked(index, true);
    ShowSeasonDates();
    UpdateHookLengthHint();
    UpdateEditHints();
}

void TForm2::SetPointFromCursor(int index)
{
    if (AP->BytesInSecond == 0)
        return;
    qint64 p = qint64(std::floor(double(AP->CursorPos()) / double(AP->BytesInSecond) * 1000.0));
    // What is heard lags the decoded position by the output's buffer.
    if (PreviewPlaying())
        p -= FBufSize;
    SetPointMs(index, std::max<qint64>(p, 0));
}

void TForm2::SetDetectedPointValue(int index, double seconds)
{
    DetectionUpdate = true;
    PointRows[index].Edit->setValue(seconds);
    DetectionUpdate = false;
}

void TForm2::LabelsDragged()
{
    // A track about to be replaced takes no edits: its labels go back.
    if (FEditsHeld) {
        for (int i = 0; i < kCuePointCount && i < AP->Labels.size(); ++i)
            AP->Labels[i]->Pos = FPoints.LabelPos(i);
        AP->update();
        return;
    }
    // Only set points follow their labels.
    for (int i = 0; i < kCuePointCount && i < AP->Labels.size(); ++i) {
        if (!PointRows[i].Check->isChecked())
            continue;
        const qint64 pos = AP->Labels[i]->Pos;
        if (pos == FPoints.LabelPos(i))
            continue;
        PointRows[i].Edit->setValue(PointValueFromAbsoluteMs(i, pos, FFileLenMs));
        // Exactly where the label is, not the edit's rounding of it.
        FPoints.SetFromAbsoluteMs(i, pos);
        AP->Labels[i]->Pos = pos;
    }
}

void TForm2::UpdateEditHints()
{
    for (int i = 0; i < kCuePointCount; ++i)
        PointRows[i].Edit->setToolTip(FPoints.EditHint(i));
}

void TForm2::UpdateMixOverlapHint()
{
    for (int i : {int(cpFadeIn), int(cpFadeOut), int(cpMix)}) {
        const QString text = FPoints.OverlapText(i);
        PointRows[i].LengthLabel->setText(text);
        PointRows[i].LengthLabel->setVisible(!text.isEmpty());
    }
}

void TForm2::UpdateHookLengthHint()
{
    const QString text = FPoints.HookLengthText();
    lbHookLength->setText(text);
    lbHookLength->setVisible(!text.isEmpty());
}

void TForm2::UpdateTimeLabel(const QString& posText, const QString& restText)
{
    if (!posText.isEmpty()) {
        lbTime->setText(TimeLabelWithPosition(posText, restText));
        return;
    }
    const qint64 len = AP->BytesInSecond > 0 ? AP->FileLen * 1000 / AP->BytesInSecond : FFileLenMs;
    lbTime->setText(FPoints.TimeLabelText(len));
}

bool TForm2::PointKey(QKeyEvent* event, QObject* target)
{
    const Qt::KeyboardModifiers mods = HeldModifiers(event);
    const bool noneOrAlt = NoneOrAlt(event);
    const int key = event->key();
    int point = -1;
    switch (key) {
    case Qt::Key_F2: point = cpStart; break;
    case Qt::Key_F3: point = cpIntro; break;
    case Qt::Key_F4: point = cpOutro; break;
    case Qt::Key_F5: point = cpEnd; break;
    case Qt::Key_F6: point = cpFadeIn; break;
    case Qt::Key_F7: point = cpMix; break;
    case Qt::Key_F8: point = cpFadeOut; break;
    case Qt::Key_F9: point = cpHookIn; break;
    case Qt::Key_F10: point = cpHookOut; break;
    case Qt::Key_F11: point = cpVoiceIns; break;
    default: break;
    }
    if (point >= 0) {
        if (mods == Qt::ShiftModifier) {
            if (point != cpHookOut)
                PointRows[point].Edit->setFocus();
            return true;
        }
        if (key == Qt::Key_F8 && mods == Qt::AltModifier)
            point = cpMixStart;
        if (!noneOrAlt)
            return false;
        PointRows[point].SetButton->click();
        return true;
    }
    if (key == Qt::Key_F12 && noneOrAlt) {
        btnStop->click();
        return true;
    }
    if (key == Qt::Key_Space && noneOrAlt) {
        // Space types or presses in the control it is for: the focused one,
        // also when the key has passed on from it (a read-only edit hands
        // it to its panel).
        const auto takesSpace = [](const QObject* w) {
            return w && (qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QLineEdit*>(w) ||
                         qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractButton*>(w) ||
                         qobject_cast<const QPlainTextEdit*>(w));
        };
        if (takesSpace(focusWidget()) || takesSpace(target))
            return false;
        // A held track is about to be replaced: Space plays nothing of it.
        if (FEditsHeld)
            return true;
        if (PreviewPlaying())
            StopPreview();
        else
            btnTest->click();
        return true;
    }
    if (event->modifiers() == Qt::NoModifier && target == AP &&
        (key == Qt::Key_Home || key == Qt::Key_End)) {
        if (FEditsHeld)
            return true;
        AP->SetCursorPos(key == Qt::Key_Home ? 0 : AP->FileLen);
        pbTimescale->update();
        return true;
    }
    return false;
}
