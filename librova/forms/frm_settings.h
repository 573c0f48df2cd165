#pragma once

// "Settings": the grid's appearance and a few behaviours kept in base.ini
// (TBaseIni). OK stores every control; Cancel stores nothing, except a font
// chosen with "Select table font...", which is stored as soon as it is
// chosen.
//
// Main thread only; needs BaseIni.

#include "Utils/nv_colors.h"

#include <QDialog>
#include <QFont>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

class TSettingsFrm : public QDialog {
    Q_OBJECT
public:
    explicit TSettingsFrm(QWidget* parent = nullptr);

    void btListFontClick();
    void pnBackColorClick();
    void btResetListColorClick();
    void Button1Click();

    // The colour the table colour panel shows.
    TColor PanelColor() const { return FPanelColor; }
    void SetPanelColor(TColor color);

    // The font and colour dialogs; true and the choice on OK. Tests
    // replace them.
    std::function<bool(QWidget* parent, QFont& font)> FontDialog;
    std::function<bool(QWidget* parent, QColor& color)> ColorDialog;

    QCheckBox* cbOverwrite;
    QCheckBox* cbAudio;
    QCheckBox* cbVideo;
    QCheckBox* cbMarkEmpty;
    QLabel* lbSpacing;
    QSpinBox* nbSpacing;
    QLabel* lbBackColor;
    QPushButton* pnBackColor;
    QPushButton* btResetListColor;
    QLabel* lbFNColumn;
    QComboBox* chFNColumn;
    QCheckBox* chTitleSortArtist;
    QPushButton* btListFont;
    QPushButton* Button1;
    QPushButton* Button2;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    bool FShown = false;
    TColor FPanelColor = clWindow;
};

// The stored form of a font the user chose: family, pixel height (negative)
// and style bits; colour and character set stay those of base.
struct TFontSetting;
TFontSetting FontSettingFromFont(const QFont& font, const TFontSetting& base);
