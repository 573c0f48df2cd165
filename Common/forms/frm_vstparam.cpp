/*
 * Builds a slider and a value label for each parameter of a plug-in and writes slider moves
 * straight to the plug-in. UI is filled in parameter order, so ParamChanged finds the label by the
 * parameter index. ShowVSTParams keeps the window with its item and reuses it while the handle
 * stays the same.
 */
#include "Common/forms/frm_vstparam.h"

#include "Common/com_dspitems.h"
#include "platform/audiolib/sv_lv2host.h"

#include <QFormLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

TFrmVSTParam::TFrmVSTParam(quint32 AH, QWidget* Parent) : QDialog(Parent), H(AH)
{
    setWindowTitle(QStringLiteral("VST"));
    auto* outer = new QVBoxLayout(this);
    auto* area = new QScrollArea(this);
    auto* inner = new QWidget(area);
    auto* form = new QFormLayout(inner);
    const int n = std::max(0, svaudio::LV2_GetParamCount(H));
    for (int i = 0; i < n; ++i) {
        svaudio::TLV2ParamInfo info;
        svaudio::LV2_GetParamInfo(H, i, info);
        TUI ui;
        ui.Label = new QLabel(svaudio::LV2_GetParamDisplay(H, i), inner);
        ui.Bar = new QSlider(Qt::Horizontal, inner);
        ui.Bar->setRange(0, 1000);
        ui.Bar->setProperty("Tag", i);
        ui.Bar->setAccessibleName(info.name);
        // Set before the connect, so filling the window does not call ParamChanged: a value of
        // 0.4996 goes to position 500 and would be written back as 0.5.
        ui.Bar->setValue(int(std::lround(svaudio::LV2_GetParam(H, i) * 1000)));
        connect(ui.Bar, &QSlider::valueChanged, this, [this, i](int v) { ParamChanged(i, v); });
        form->addRow(info.name, ui.Bar);
        form->addRow(QString(), ui.Label);
        UI.push_back(ui);
    }
    area->setWidget(inner);
    area->setWidgetResizable(true);
    outer->addWidget(area);
    resize(420, std::min(120 + 48 * n, 600));
}

// Position 250 sets 0.25. The text is read after the set, so it belongs to the new value; the
// label takes at most 16 characters of it.
void TFrmVSTParam::ParamChanged(int Index, int Position)
{
    svaudio::LV2_SetParam(H, Index, float(Position) / 1000);
    if (Index >= 0 && size_t(Index) < UI.size())
        UI[size_t(Index)].Label->setText(svaudio::LV2_GetParamDisplay(H, Index).left(16));
}

TFrmVSTParam* ShowVSTParams(TDSPItemC* Item, QWidget* Parent)
{
    if (!Item || !Item->H)
        return nullptr;
    // A window keeps the handle it was built with, so the bars of an old window would still
    // address the item's former handle.
    if (!Item->Frm || Item->Frm->H != Item->H)
        Item->Frm = std::shared_ptr<TFrmVSTParam>(new TFrmVSTParam(Item->H, Parent));
    Item->Frm->show();
    return Item->Frm.get();
}
