// The main window's menus: File, Help, the overview's and the grid's
// drop-down menus and the list header's pop-up.

#include "spotrela/forms/frm_adsmain.h"

#include "Utils/controls/nv_formutils.h"
#include "spotrela/forms/ad_adslistview.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>

// The buttons and the list used below must exist already, since their signals are connected here.
// Object names are set apart from the captions, so a lookup by name does not depend on the text
// shown.
void TAdsMainFrm::CreateMenus()
{
    mnFile = menuBar()->addMenu(QStringLiteral("&File"));
    mnFile->setObjectName(QStringLiteral("File1"));
    QAction* newProfile = mnFile->addAction(QStringLiteral("New Profile..."));
    newProfile->setObjectName(QStringLiteral("NewProfile1"));
    connect(newProfile, &QAction::triggered, this, &TAdsMainFrm::NewProfileClick);
    // Both profile submenus stay empty here. InitProfileMenus hands them to its preset manager, so
    // it can only run after this method.
    mnLoadProfile = mnFile->addMenu(QStringLiteral("Load Profile"));
    mnLoadProfile->setObjectName(QStringLiteral("LoadProfile1"));
    mnDeleteProfile = mnFile->addMenu(QStringLiteral("Delete Profile"));
    mnDeleteProfile->setObjectName(QStringLiteral("DeleteProfile1"));
    mnFile->addSeparator();
    QAction* settings = mnFile->addAction(QStringLiteral("Settings..."));
    settings->setObjectName(QStringLiteral("Settings1"));
    // The lambda drops the checked flag that triggered carries; connected directly, that flag
    // could be taken for the argument of ShowSettings.
    connect(settings, &QAction::triggered, this, [this] { ShowSettings(0); });
    mnStyle = mnFile->addMenu(QStringLiteral("Style"));
    mnStyle->setObjectName(QStringLiteral("Style1"));
    // Caption is what the menu shows and Name is what SetStyle stores and applies. The two can
    // differ: "Metropolis UI Blue" selects "Windows10 Blue", so a caption must not be used to look
    // a style up.
    const struct {
        const char* Caption;
        const char* Name;
    } styles[] = {{"Windows", "Windows"},
                  {nullptr, nullptr},
                  {"Amethyst Kamri", "Amethyst Kamri"},
                  {"Carbon", "Carbon"},
                  {"Charcoal Dark Slate", "Charcoal dark slate"},
                  {"Luna", "Luna"},
                  {"Metropolis UI Blue", "Windows10 Blue"},
                  {"Metropolis UI Green", "Windows10 Green"},
                  {"Sapphire Kamri", "Sapphire Kamri"},
                  {"Turquoise Gray", "Turquoise Gray"},
                  {"Windows10 SlateGray", "Windows10 SlateGray"}};
    for (const auto& s : styles) {
        // An entry with a null caption becomes a separator and must be caught before the strings
        // are converted and an action is made.
        if (!s.Caption) {
            mnStyle->addSeparator();
            continue;
        }
        QAction* a = mnStyle->addAction(QString::fromLatin1(s.Caption));
        // The name is captured by value, because the action is triggered long after this loop and
        // its table are gone.
        const QString name = QString::fromLatin1(s.Name);
        connect(a, &QAction::triggered, this, [this, name] { SetStyle(name); });
    }
    QAction* work = mnFile->addAction(QStringLiteral("Open Working Dir"));
    work->setObjectName(QStringLiteral("OpenWorkingDir1"));
    connect(work, &QAction::triggered, this, &TAdsMainFrm::OpenWorkingDirClick);
    mnFile->addSeparator();
    QAction* exitAct = mnFile->addAction(QStringLiteral("Exit"));
    exitAct->setObjectName(QStringLiteral("Exit1"));
    connect(exitAct, &QAction::triggered, this, &QWidget::close);
    // The mark in the Style submenu is brought up to date whenever File opens, as SetStyle changes
    // the setting without touching the menu.
    connect(mnFile, &QMenu::aboutToShow, this, &TAdsMainFrm::FileMenuAboutToShow);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("Help1"));
    QAction* contents = help->addAction(QStringLiteral("Contents"));
    contents->setObjectName(QStringLiteral("Contents1"));
    connect(contents, &QAction::triggered, this, &TAdsMainFrm::HelpContentsClick);

    // This menu hangs on the window and not on the menu bar; the overview button opens it just
    // below itself.
    pmOverview = new QMenu(this);
    pmOverview->setObjectName(QStringLiteral("pmOverview"));
    QAction* all = pmOverview->addAction(QStringLiteral("All"));
    all->setObjectName(QStringLiteral("All1"));
    connect(all, &QAction::triggered, this, &TAdsMainFrm::OverviewAllClick);
    QAction* sel = pmOverview->addAction(QStringLiteral("Selected"));
    sel->setObjectName(QStringLiteral("Selected1"));
    connect(sel, &QAction::triggered, this, &TAdsMainFrm::OverviewSelectedClick);
    connect(btOverview, &QPushButton::clicked, this, [this] { PopupMenuBelow(btOverview, pmOverview); });

    pmGrid = new QMenu(this);
    pmGrid->setObjectName(QStringLiteral("pmGrid"));
    QAction* checkAll = pmGrid->addAction(QStringLiteral("Check all"));
    checkAll->setObjectName(QStringLiteral("Checkall1"));
    // CheckAll takes the mark to set: 1 here ticks the blocks and the 0 below clears them.
    connect(checkAll, &QAction::triggered, this, [this] { CheckAll(1); });
    QAction* uncheckAll = pmGrid->addAction(QStringLiteral("Uncheck all"));
    uncheckAll->setObjectName(QStringLiteral("Uncheckall1"));
    connect(uncheckAll, &QAction::triggered, this, [this] { CheckAll(0); });
    pmGrid->addSeparator();
    QAction* copy = pmGrid->addAction(QStringLiteral("Copy"));
    copy->setObjectName(QStringLiteral("Copy1"));
    connect(copy, &QAction::triggered, this, &TAdsMainFrm::CopyGrid);
    QAction* paste = pmGrid->addAction(QStringLiteral("Paste"));
    paste->setObjectName(QStringLiteral("Paste1"));
    connect(paste, &QAction::triggered, this, &TAdsMainFrm::PasteGrid);
    pmGrid->addSeparator();
    // This submenu and the one for deleting are filled by InitGridPresetMenus, which keeps the
    // pointers in its manager; both must therefore live as long as the window.
    mnGridPreset = pmGrid->addMenu(QStringLiteral("Preset"));
    mnGridPreset->setObjectName(QStringLiteral("Preset1"));
    QAction* savePreset = pmGrid->addAction(QStringLiteral("Save preset..."));
    savePreset->setObjectName(QStringLiteral("Savepreset1"));
    connect(savePreset, &QAction::triggered, this, &TAdsMainFrm::SaveGridPreset);
    mnGridDelPreset = pmGrid->addMenu(QStringLiteral("Delete preset"));
    mnGridDelPreset->setObjectName(QStringLiteral("Deletepreset1"));
    // The preset lists are refreshed before the menu opens, so presets saved or deleted since the
    // last time are shown correctly.
    connect(btGridEdit, &QPushButton::clicked, this, [this] {
        InitGridPresetMenus();
        PopupMenuBelow(btGridEdit, pmGrid);
    });

    // No actions are added to this menu here, unlike the others.
    pmList = new QMenu(this);
    pmList->setObjectName(QStringLiteral("pmList"));
    pmHeader = new QMenu(this);
    pmHeader->setObjectName(QStringLiteral("pmHeader"));
    QAction* columns = pmHeader->addAction(QStringLiteral("Columns..."));
    columns->setObjectName(QStringLiteral("Columns1"));
    connect(columns, &QAction::triggered, this, &TAdsMainFrm::ShowColumns);
    // Without this policy the header would not emit customContextMenuRequested and the pop-up
    // would never open.
    FLV->header()->setContextMenuPolicy(Qt::CustomContextMenu);
    // The signal gives the point in the header's own coordinates while popup expects screen
    // coordinates, hence the mapping.
    connect(FLV->header(), &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { pmHeader->popup(FLV->header()->mapToGlobal(p)); });
}
