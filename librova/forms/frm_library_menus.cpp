// The main window's menus: the menu bar, the row and header menus and the
// tool bar, and the library submenus built from the database. The track
// operations (frm_library_ops.cpp) and the links (frm_library_links.cpp) add
// their own items.

#include "librova/forms/frm_library.h"

#include "Common/com_baseini.h"
#include "Common/com_systemini.h"
#include "Common/database/sv_trackdb.h"
#include "Common/forms/com_formstyle.h"
#include "Common/forms/com_icons.h"
#include "librova/forms/frm_repeattest.h"
#include "librova/forms/lv_grid.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

// Creates an action owned by the window, with an object name and, unless the name is empty, an
// icon. It neither connects the action nor puts it into a menu; that is left to the caller.
QAction* TLibraryFrm::NewNamedAction(const QString& name, const QString& text, const QString& icon)
{
    // Owned by the window and not by a menu, so clearing a menu that shows it would remove it
    // there without deleting it.
    auto* a = new QAction(text, this);
    a->setObjectName(name);
    if (!icon.isEmpty())
        a->setIcon(SvIcon(icon));
    return a;
}

// Builds the fixed menus and their actions. The library submenus are only created here and stay
// empty until BuildLibraryMenus fills them. This has to run before CreateToolBar and
// CreateLinkMenus, which use the menus and actions made here.
void TLibraryFrm::CreateMenus()
{
    // Makes an action and appends it to the menu, so the order of the calls below is the order on
    // screen. The slot may be a member function or a lambda.
    auto action = [this](const QString& name, const QString& text, QMenu* menu, auto slot,
                         const QString& icon = QString()) {
        QAction* a = MakeAction(name, text, slot, icon);
        menu->addAction(a);
        return a;
    };
    // With a null parentMenu the menu is created but placed nowhere: the top menus are then added
    // to the menu bar, while the popups stay detached.
    auto submenu = [this](const QString& name, const QString& title, QMenu* parentMenu) {
        auto* m = new QMenu(title, this);
        m->setObjectName(name);
        if (parentMenu)
            parentMenu->addMenu(m);
        return m;
    };

    Library1 = submenu(QStringLiteral("Library1"), QStringLiteral("&Library"), nullptr);
    // Both members point to the same menu, so a change through one shows in the other.
    MainLibrary1 = Library1;
    menuBar()->addMenu(Library1);
    New1 = action(QStringLiteral("New1"), QStringLiteral("New..."), Library1, &TLibraryFrm::New1Click,
                  QStringLiteral("new"));
    Open1 = submenu(QStringLiteral("Open1"), QStringLiteral("Open"), Library1);
    Open1->setIcon(SvIcon(QStringLiteral("open")));
    Rename1 = action(QStringLiteral("Rename1"), QStringLiteral("Rename..."), Library1, &TLibraryFrm::Rename1Click,
                     QStringLiteral("edit"));
    Delete1 = submenu(QStringLiteral("Delete1"), QStringLiteral("Delete"), Library1);
    Delete1->setIcon(SvIcon(QStringLiteral("minus")));
    Library1->addSeparator();
    Style1 = submenu(QStringLiteral("Style1"), QStringLiteral("Style"), Library1);
    const QStringList styles{QStringLiteral("Windows"), QStringLiteral("Aqua Light Slate"), QStringLiteral("Carbon"),
                             QStringLiteral("Windows10 SlateGray"), QStringLiteral("Windows10 Dark")};
    for (int i = 0; i < styles.size(); ++i) {
        auto* a = Style1->addAction(styles[i]);
        // The numbering starts at 2 because the submenu itself is named Style1: "Windows" becomes
        // Style2 and "Windows10 Dark", at index 4, Style6.
        a->setObjectName(QStringLiteral("Style%1").arg(i + 2));
        a->setData(styles[i]);
        a->setCheckable(true);
        // The name is copied into the lambda, as the local list is gone by the time an item is
        // chosen.
        connect(a, &QAction::triggered, this, [this, name = styles[i]] { SetStyle(name); });
    }
    Library1->addSeparator();
    // Leaves through the window's normal close, so its close handling applies here as well.
    Exit1 = action(QStringLiteral("Exit1"), QStringLiteral("Exit"), Library1, &QWidget::close);
    // Refreshed each time just before it opens, so the library lists and enabled items match the
    // current state.
    connect(Library1, &QMenu::aboutToShow, this, &TLibraryFrm::UpdateLibraryMenu);

    Edit1 = submenu(QStringLiteral("Edit1"), QStringLiteral("&Edit"), nullptr);
    menuBar()->addMenu(Edit1);
    // FLV is read when the command runs, not when the menu is built, so the grid need not exist
    // yet.
    Selectall1 = action(QStringLiteral("Selectall1"), QStringLiteral("Select all"), Edit1, [this] { FLV->SelectAll(); },
                        QStringLiteral("multiple_action"));
    Selectall1->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    InvertSelection1 = action(QStringLiteral("InvertSelection1"), QStringLiteral("Invert selection"), Edit1,
                              [this] { FLV->InvertSelection(); });

    Add1 = submenu(QStringLiteral("Add1"), QStringLiteral("&Add"), nullptr);
    menuBar()->addMenu(Add1);
    Addfolder1 = action(QStringLiteral("Addfolder1"), QStringLiteral("Add folder..."), Add1,
                        &TLibraryFrm::Addfolder1Click, QStringLiteral("addfolder"));
    Addfile1 = action(QStringLiteral("Addfile1"), QStringLiteral("Add file..."), Add1, &TLibraryFrm::Addfile1Click,
                      QStringLiteral("addfile"));
    Add1->addSeparator();
    Importfromplaylist1 = action(QStringLiteral("Importfromplaylist1"), QStringLiteral("Import..."), Add1,
                                 &TLibraryFrm::Importfromplaylist1Click, QStringLiteral("import"));
    ImportFromLibrary1 = submenu(QStringLiteral("ImportFromLibrary1"), QStringLiteral("Import from library"), Add1);

    Tools1 = submenu(QStringLiteral("Tools1"), QStringLiteral("&Tools"), nullptr);
    menuBar()->addMenu(Tools1);
    Processmusictracks1 = action(QStringLiteral("Processmusictracks1"), QStringLiteral("Process music tracks..."),
                                 Tools1, &TLibraryFrm::Processmusictracks1Click, QStringLiteral("Wizard"));
    RepeatProtectionTest1 = action(QStringLiteral("RepeatProtectionTest1"), QStringLiteral("Repeat Protection Test..."),
                                   Tools1, [this] { ShowRepeatTest(this); });
    // CreateLinkMenus searches for this action to insert its schedule item right behind it. If it
    // were missing from the menu, the search would give -1, the position 0, and the item would
    // land at the top.
    Checkmusictracks1 = action(QStringLiteral("Checkmusictracks1"), QStringLiteral("Check music tracks..."), Tools1,
                               &TLibraryFrm::Checkmusictracks1Click);
    RemoveNonExist = action(QStringLiteral("RemoveNonExist"), QStringLiteral("Remove entries for non-existent tracks"),
                            Tools1, &TLibraryFrm::RemoveNonExistClick);
    Cleartagcache1 = action(QStringLiteral("Cleartagcache1"), QStringLiteral("Rebuild tag cache"), Tools1,
                            &TLibraryFrm::Cleartagcache1Click, QStringLiteral("Reset"));
    Databasetools1 = submenu(QStringLiteral("Databasetools1"), QStringLiteral("Database tools"), Tools1);
    Databasetools1->setIcon(SvIcon(QStringLiteral("database")));
    Checkdatabase1 = action(QStringLiteral("Checkdatabase1"), QStringLiteral("Analyze and optimize database"),
                            Databasetools1, &TLibraryFrm::Checkdatabase1Click, QStringLiteral("Wizard"));
    Backupdatabase1 = action(QStringLiteral("Backupdatabase1"), QStringLiteral("Backup database..."), Databasetools1,
                             &TLibraryFrm::Backupdatabase1Click, QStringLiteral("Save"));
    Convertadditionalinfo1 = action(QStringLiteral("Convertadditionalinfo1"), QStringLiteral("Convert additional info"),
                                    Tools1, &TLibraryFrm::Convertadditionalinfo1Click);
    Cleanupmetadatafiles1 = action(QStringLiteral("Cleanupmetadatafiles1"), QStringLiteral("Cleanup metadata files"),
                                   Tools1, &TLibraryFrm::Cleanupmetadatafiles1Click, QStringLiteral("clear2"));
    Tools1->addSeparator();
    Customfields1 = action(QStringLiteral("Customfields1"), QStringLiteral("User defined fields..."), Tools1,
                           &TLibraryFrm::Customfields1Click, QStringLiteral("edit2"));
    Tagslist2 = action(QStringLiteral("Tagslist2"), QStringLiteral("Tags list..."), Tools1,
                       &TLibraryFrm::Tagslist2Click, QStringLiteral("tags"));
    Tagscleanup1 = action(QStringLiteral("Tagscleanup1"), QStringLiteral("Tags cleanup..."), Tools1,
                          &TLibraryFrm::Tagscleanup1Click);
    Tools1->addSeparator();
    Settings1 = action(QStringLiteral("Settings1"), QStringLiteral("Settings..."), Tools1,
                       &TLibraryFrm::Settings1Click, QStringLiteral("settings"));

    Help1 = submenu(QStringLiteral("Help1"), QStringLiteral("&Help"), nullptr);
    menuBar()->addMenu(Help1);
    Contents1 = action(QStringLiteral("Contents1"), QStringLiteral("Contents"), Help1, &TLibraryFrm::Contents1Click,
                       QStringLiteral("help"));
    Contents1->setShortcut(QKeySequence(Qt::Key_F1));

    // The row menu; the track operations add their items before "Select
    // all" (CreateOperationMenus).
    pmList = submenu(QStringLiteral("pmList"), QString(), nullptr);
    // CreateLinkMenus inserts the player and Clipvane items directly behind this one.
    Prelisten1 = action(QStringLiteral("Prelisten1"), QStringLiteral("Prelisten"), pmList,
                        &TLibraryFrm::btPlayClick, QStringLiteral("play"));
    Prelisten1->setShortcut(QKeySequence(QStringLiteral("Alt+R")));
    Prelisten1->setShortcutContext(Qt::WindowShortcut);
    // The row menu is a detached popup, so the action is added to the window too; without that
    // Alt+R would do nothing while the menu is closed.
    addAction(Prelisten1);
    pmList->addSeparator();
    SelectAll2 = action(QStringLiteral("SelectAll2"), QStringLiteral("Select all"), pmList,
                        [this] { FLV->SelectAll(); }, QStringLiteral("multiple_action"));
    // These two have no parent menu, so they stay out of sight until they are added to one.
    Movetolibrary1 = submenu(QStringLiteral("Movetolibrary1"), QStringLiteral("Move to library"), nullptr);
    Copytolibrary1 = submenu(QStringLiteral("Copytolibrary1"), QStringLiteral("Copy to library"), nullptr);
    pmColumns = submenu(QStringLiteral("pmColumns"), QString(), nullptr);
    Columns1 = action(QStringLiteral("Columns1"), QStringLiteral("Columns..."), pmColumns,
                      &TLibraryFrm::Columns1Click, QStringLiteral("columns"));
    // Sorting for screen-reader users, who cannot click a header; filled
    // and shown only in that mode.
    Sort1 = submenu(QStringLiteral("Sort1"), QStringLiteral("Sort"), pmColumns);
    Sort1->setIcon(SvIcon(QStringLiteral("Sort Down")));
    // A submenu's entry in its parent is its menuAction, so hiding the entry goes through that and
    // not through the menu.
    Sort1->menuAction()->setVisible(false);
    connect(pmColumns, &QMenu::aboutToShow, this, &TLibraryFrm::pmColumnsPopup);
    pmToolbarOpen = submenu(QStringLiteral("pmToolbarOpen"), QString(), nullptr);
    // Comes last, because it needs the row menu complete with its "Select all" item to find its
    // place.
    CreateOperationMenus();
}

// Needs CreateMenus to have run, since the Open button takes over pmToolbarOpen.
void TLibraryFrm::CreateToolBar()
{
    ToolBar1 = addToolBar(QStringLiteral("Tools"));
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The text stays each button's name for screen readers and its hint.
    auto button = [this](const QString& name, const QString& text, auto slot, const QString& icon) {
        auto* b = new QToolButton(ToolBar1);
        b->setObjectName(name);
        b->setText(text);
        b->setToolTip(text);
        b->setIcon(SvIcon(icon));
        ToolBar1->addWidget(b);
        // The buttons call the handlers directly and not through the menu actions. Disabling an
        // action therefore leaves its button active, and the handler has to check for itself, as
        // ToPlayer1Click does with the selection.
        connect(b, &QToolButton::clicked, this, slot);
        return b;
    };
    btNew = button(QStringLiteral("btNew"), QStringLiteral("New"), &TLibraryFrm::New1Click, QStringLiteral("new"));
    // Built by hand because it opens a menu and has no click handler, which the helper above
    // requires.
    btOpen = new QToolButton(ToolBar1);
    btOpen->setObjectName(QStringLiteral("btOpen"));
    btOpen->setText(QStringLiteral("Open"));
    btOpen->setToolTip(QStringLiteral("Open"));
    btOpen->setIcon(SvIcon(QStringLiteral("open")));
    btOpen->setMenu(pmToolbarOpen);
    // A press opens the menu at once, without a delay or a separate arrow.
    btOpen->setPopupMode(QToolButton::InstantPopup);
    // The list is read again right before the menu appears, so it can show libraries added since
    // the last time.
    connect(pmToolbarOpen, &QMenu::aboutToShow, this, &TLibraryFrm::BuildLibraryMenus);
    ToolBar1->addWidget(btOpen);
    btRefresh = button(QStringLiteral("btRefresh"), QStringLiteral("Refresh"), &TLibraryFrm::Refresh,
                       QStringLiteral("refresh"));
    ToolBar1->addSeparator();
    btAddFile = button(QStringLiteral("btAddFile"), QStringLiteral("Add file"), &TLibraryFrm::Addfile1Click,
                       QStringLiteral("addfile"));
    btAddFolder = button(QStringLiteral("btAddFolder"), QStringLiteral("Add folder"), &TLibraryFrm::Addfolder1Click,
                         QStringLiteral("addfolder"));
    ToolBar1->addSeparator();
    btExport = button(QStringLiteral("btExport"), QStringLiteral("Export to player"), &TLibraryFrm::ToPlayer1Click,
                      QStringLiteral("export2"));
    btPlay = button(QStringLiteral("btPlay"), QStringLiteral("Play"), &TLibraryFrm::btPlayClick,
                    QStringLiteral("play"));
}

void TLibraryFrm::ClearMenu(QMenu* menu)
{
    // The items are the menu's own actions; clear() deletes them.
    menu->clear();
}

// Rereads the library list and rebuilds the six menus made from it. Their items carry positions in
// FLibraryList, so the list and the menus must be replaced together; an item left over from an
// older list would point to the wrong library.
void TLibraryFrm::BuildLibraryMenus()
{
    QList<TLibraryListItem> list;
    // False for a missing database object as well as for a failed query.
    const bool read = dmSQLite && dmSQLite->LibraryGetList(list);
    // An outage keeps what was listed last: the open library stays one of
    // them, and a refresh meanwhile does not take it for deleted.
    if (!read && FLibraryListRead)
        return;
    // Once true it stays true, because a later failure returns above. It is false only while no
    // read has succeeded yet; the menus are then still built, and OpenLibrary uses the flag to
    // keep LastBaseId during an outage.
    FLibraryListRead = read;
    for (QMenu* m : {Open1, pmToolbarOpen, ImportFromLibrary1, Delete1, Movetolibrary1, Copytolibrary1})
        ClearMenu(m);
    FLibraryList = list;

    if (FLibraryList.isEmpty()) {
        // The placeholder is disabled and carries -1, which is no valid position. The move and
        // copy menus get none and stay empty.
        for (QMenu* m : {Open1, pmToolbarOpen, ImportFromLibrary1, Delete1}) {
            QAction* a = m->addAction(QStringLiteral("(none)"));
            a->setData(-1);
            a->setEnabled(false);
        }
        return;
    }
    for (int i = 0; i < FLibraryList.size(); ++i) {
        const QString name = FLibraryList[i].Name;
        // Adds one library to a menu. The inner lambda takes i and handler by value, because it
        // runs long after this loop has ended.
        auto add = [&](QMenu* m, auto handler) {
            // An "&" in a library name is shown, not taken as a mnemonic.
            QAction* a = m->addAction(QString(name).replace(u'&', QStringLiteral("&&")));
            // The position in FLibraryList, not the database id; the handlers turn it back into a
            // library.
            a->setData(i);
            // Queued: the handler rebuilds these menus, which deletes the
            // action that is still being triggered.
            connect(a, &QAction::triggered, this, [this, i, handler] { (this->*handler)(i); },
                    Qt::QueuedConnection);
        };
        add(Open1, &TLibraryFrm::OpenLibraryClick);
        add(pmToolbarOpen, &TLibraryFrm::OpenLibraryClick);
        add(ImportFromLibrary1, &TLibraryFrm::ImportFromLibrary);
        add(Delete1, &TLibraryFrm::DeleteLibrary);
        // The move and copy items get no handler here, only the position as their data. The
        // doubled "&" serves them as well: "Rock & Pop" is stored as "Rock && Pop" and displayed
        // with a single one.
        Movetolibrary1->addAction(QString(name).replace(u'&', QStringLiteral("&&")))->setData(i);
        Copytolibrary1->addAction(QString(name).replace(u'&', QStringLiteral("&&")))->setData(i);
    }
}

// Called as the Library menu is about to open. The items that work on the open library are enabled
// only while there is one.
void TLibraryFrm::UpdateLibraryMenu()
{
    BuildLibraryMenus();
    Rename1->setEnabled(FCurLibrary.Id != -1);
    ToPlayer1->setEnabled(FCurLibrary.Id != -1);
    // Print1 is not created in CreateMenus itself, but it has to exist before this menu is first
    // opened.
    Print1->setEnabled(FCurLibrary.Id != -1);
    // The style items are checkable but share no action group, so a click toggles only the clicked
    // one. Setting the marks from the saved style each time keeps them in step with it.
    CheckStyleMenu(Style1, BaseIni->Style);
}

// The mode is asked for at every opening, so switching it takes effect without a restart. The else
// branch hides the submenu again after an earlier opening had shown it.
void TLibraryFrm::pmColumnsPopup()
{
    if (ScreenReaderModeOn())
        FLV->FillSortMenu(Sort1);
    else
        Sort1->menuAction()->setVisible(false);
}
