/*
 * Edits part of the settings held in BaseIni, and turns a chosen font into a TFontSetting.
 * FormShow translates the texts and loads the controls on first show; Button1Click copies them
 * back and accepts, so rejecting the dialog drops those edits. The table font is the exception,
 * since btListFontClick stores it directly. The table color lives in FPanelColor, which
 * SetPanelColor keeps in step with the button's background. Without BaseIni the window still opens
 * and closes, but loads and stores nothing.
 */
#include "librova/forms/frm_settings.h"

#include "Common/com_baseini.h"
#include "Common/com_lang.h"
#include "Common/com_settings.h"
#include "Common/com_streamtypes.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/controls/nv_accessiblecontrols.h"
#include "Utils/nv_dpi.h"
#include "Utils/nv_inifile.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

// Starts from base, so whatever is not set from the font here is carried over unchanged.
TFontSetting FontSettingFromFont(const QFont& font, const TFontSetting& base)
{
    TFontSetting s = base;
    s.Name = font.family();
    // A font sized in points has a pixelSize of -1; QFontInfo then gives the pixel size of the
    // font really used.
    const int pixels = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    // The height is stored as a negative pixel count: 16 pixels give -16. The lower limit of 1
    // keeps it from becoming 0.
    s.Height = -qMax(1, pixels);
    // Built anew, not merged with base.Style, so turning italic off in the picker also clears
    // fsItalic.
    s.Style = (font.bold() ? fsBold : 0) | (font.italic() ? fsItalic : 0) | (font.underline() ? fsUnderline : 0) |
              (font.strikeOut() ? fsStrikeOut : 0);
    return s;
}

TSettingsFrm::TSettingsFrm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("SettingsFrm"));
    setWindowTitle(QStringLiteral("Settings"));
    // FontDialog and ColorDialog share one contract: true with the choice in the second argument,
    // or false with that argument left as it was. The click handlers rely on it and use the
    // argument only on true.
    FontDialog = [](QWidget* parent, QFont& font) {
        bool ok = false;
        const QFont chosen = QFontDialog::getFont(&ok, font, parent);
        if (ok)
            font = chosen;
        return ok;
    };
    ColorDialog = [](QWidget* parent, QColor& color) {
        const QColor chosen = QColorDialog::getColor(color, parent);
        // getColor returns an invalid color on Cancel.
        if (!chosen.isValid())
            return false;
        color = chosen;
        return true;
    };

    auto check = [this](const QString& name, const QString& text) {
        auto* c = new QCheckBox(text, this);
        c->setObjectName(name);
        return c;
    };
    cbOverwrite = check(QStringLiteral("cbOverwrite"), QStringLiteral("Overwrite files on copy"));
    cbAudio = check(QStringLiteral("cbAudio"), QStringLiteral("Add audio files"));
    cbVideo = check(QStringLiteral("cbVideo"), QStringLiteral("Add video files"));
    cbMarkEmpty = check(QStringLiteral("cbMarkEmpty"), QStringLiteral("Mark tracks with an empty tag"));
    chTitleSortArtist =
        check(QStringLiteral("chTitleSortArtist"), QStringLiteral("Title column sort: sort by Artist first"));

    lbSpacing = new QLabel(QStringLiteral("Item spacing"), this);
    lbSpacing->setObjectName(QStringLiteral("lbSpacing"));
    nbSpacing = new QSpinBox(this);
    nbSpacing->setObjectName(QStringLiteral("nbSpacing"));
    // A stored spacing outside this range is clamped when loaded, and OK then saves the clamped
    // value: 80 becomes 50.
    nbSpacing->setRange(0, 50);
    lbSpacing->setBuddy(nbSpacing);

    lbBackColor = new QLabel(QStringLiteral("Table color"), this);
    lbBackColor->setObjectName(QStringLiteral("lbBackColor"));
    pnBackColor = new QPushButton(this);
    pnBackColor->setObjectName(QStringLiteral("pnBackColor"));
    pnBackColor->setAccessibleName(QStringLiteral("Table color"));
    pnBackColor->setFixedSize(ScaleByDPI(40), ScaleByDPI(20));
    lbBackColor->setBuddy(pnBackColor);
    btResetListColor = new QPushButton(QStringLiteral("Reset"), this);
    btResetListColor->setObjectName(QStringLiteral("btResetListColor"));

    lbFNColumn = new QLabel(QStringLiteral("Filename column"), this);
    lbFNColumn->setObjectName(QStringLiteral("lbFNColumn"));
    // Named by its label, not by the choice it shows.
    chFNColumn = new TNvComboBox(this);
    chFNColumn->setObjectName(QStringLiteral("chFNColumn"));
    // BaseIni->FilenameColumn stores the index of the entry, so the order has to stay: moving an
    // entry would change the meaning of saved settings.
    chFNColumn->addItems({QStringLiteral("Full path"), QStringLiteral("File name + path")});
    lbFNColumn->setBuddy(chFNColumn);

    btListFont = new QPushButton(QStringLiteral("Select table font..."), this);
    btListFont->setObjectName(QStringLiteral("btListFont"));
    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));

    connect(btListFont, &QPushButton::clicked, this, &TSettingsFrm::btListFontClick);
    connect(pnBackColor, &QPushButton::clicked, this, &TSettingsFrm::pnBackColorClick);
    connect(btResetListColor, &QPushButton::clicked, this, &TSettingsFrm::btResetListColorClick);
    connect(Button1, &QPushButton::clicked, this, &TSettingsFrm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    for (QCheckBox* c : {cbOverwrite, cbAudio, cbVideo, cbMarkEmpty})
        layout->addWidget(c);
    auto* spacing = new QHBoxLayout;
    spacing->addWidget(lbSpacing);
    spacing->addWidget(nbSpacing);
    spacing->addStretch(1);
    layout->addLayout(spacing);
    // The panel 6 pixels right of its label, "Reset" 4 right of the panel.
    auto* color = new QHBoxLayout;
    // The layout's own spacing is off, so the gaps are just the ones added here.
    color->setSpacing(0);
    color->addWidget(lbBackColor);
    color->addSpacing(ScaleByDPI(6));
    color->addWidget(pnBackColor);
    color->addSpacing(ScaleByDPI(4));
    color->addWidget(btResetListColor);
    color->addStretch(1);
    layout->addLayout(color);
    auto* fn = new QHBoxLayout;
    fn->addWidget(lbFNColumn);
    fn->addWidget(chFNColumn);
    fn->addStretch(1);
    layout->addLayout(fn);
    layout->addWidget(chTitleSortArtist);
    auto* font = new QHBoxLayout;
    font->addWidget(btListFont);
    font->addStretch(1);
    layout->addLayout(font);
    layout->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    layout->addLayout(buttons);
}

void TSettingsFrm::showEvent(QShowEvent* event)
{
    // Loaded once; a later show of the same dialog keeps the controls as they are.
    if (!FShown) {
        FShown = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

void TSettingsFrm::FormShow()
{
    TranslateForm(this, QStringLiteral("Options.Captions"), false);
    TNvMemIniFile ini(GetLangFileName(QString()));
    // The current text is the default, so a missing key keeps the caption that TranslateForm left.
    // These two captions are read from Main.Menus, not from Options.Captions.
    cbAudio->setText(ini.ReadString(QStringLiteral("Main.Menus"), QStringLiteral("cbAudio"), cbAudio->text()));
    cbVideo->setText(ini.ReadString(QStringLiteral("Main.Menus"), QStringLiteral("cbVideo"), cbVideo->text()));
    chFNColumn->setItemText(
        0, ini.ReadString(QStringLiteral("Options.Captions"), QStringLiteral("fn0"), chFNColumn->itemText(0)));
    chFNColumn->setItemText(
        1, ini.ReadString(QStringLiteral("Options.Captions"), QStringLiteral("fn1"), chFNColumn->itemText(1)));
    InitFormFont(this);
    // Has to follow the translation and InitFormFont, because the width is measured from the final
    // text and font. The 16 scaled pixels leave room around the text.
    btListFont->setFixedWidth(QFontMetrics(btListFont->font()).horizontalAdvance(btListFont->text()) +
                              ScaleByDPI(16));

    if (!BaseIni)
        return;
    cbOverwrite->setChecked(BaseIni->OverwriteCopy);
    cbAudio->setChecked(BaseIni->IncludeAudio);
    cbVideo->setChecked(BaseIni->IncludeVideo);
    cbMarkEmpty->setChecked(BaseIni->MarkEmptyTags);
    nbSpacing->setValue(BaseIni->ItemSpacing);
    SetPanelColor(BaseIni->ListColor);
    // Keeps a stored index inside the list of two: -1 becomes 0, and 5 becomes 1.
    chFNColumn->setCurrentIndex(qBound(0, BaseIni->FilenameColumn, chFNColumn->count() - 1));
    chTitleSortArtist->setChecked(BaseIni->TitleSortArtist);
}

// FPanelColor keeps the TColor as given, and only the button's style gets the converted RGB name.
// A color the user does not touch is therefore saved just as it was loaded, with no round trip
// through QColor.
void TSettingsFrm::SetPanelColor(TColor color)
{
    FPanelColor = color;
    pnBackColor->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: 1px solid palette(dark); }")
                                   .arg(QColorFromTColor(color).name()));
}

void TSettingsFrm::btListFontClick()
{
    if (!BaseIni)
        return;
    // The picker opens on the stored font, and the same setting is the base for the new one.
    QFont font = FontFromSetting(BaseIni->ListViewFont);
    // Stored at once: Cancel on the dialog keeps a font chosen here.
    if (FontDialog(this, font))
        BaseIni->ListViewFont = FontSettingFromFont(font, BaseIni->ListViewFont);
}

// The picker works on a local color, so Cancel leaves the panel alone. A new color reaches BaseIni
// only with OK.
void TSettingsFrm::pnBackColorClick()
{
    QColor color = QColorFromTColor(FPanelColor);
    if (ColorDialog(this, color))
        SetPanelColor(TColorFromQColor(color));
}

void TSettingsFrm::btResetListColorClick()
{
    // The constant itself goes into FPanelColor, so OK stores clWindow and not the RGB value it is
    // shown as at the moment.
    SetPanelColor(clWindow);
}

// The table font is absent here because btListFontClick has already stored it. The color comes
// from FPanelColor, as the button holds only its style sheet.
void TSettingsFrm::Button1Click()
{
    if (BaseIni) {
        BaseIni->OverwriteCopy = cbOverwrite->isChecked();
        BaseIni->IncludeAudio = cbAudio->isChecked();
        BaseIni->IncludeVideo = cbVideo->isChecked();
        BaseIni->MarkEmptyTags = cbMarkEmpty->isChecked();
        BaseIni->ItemSpacing = nbSpacing->value();
        BaseIni->ListColor = FPanelColor;
        BaseIni->FilenameColumn = chFNColumn->currentIndex();
        BaseIni->TitleSortArtist = chTitleSortArtist->isChecked();
    }
    accept();
}
