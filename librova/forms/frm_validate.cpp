#include "librova/forms/frm_validate.h"

#include "Common/com_lang.h"
#include "Common/com_settings.h"
#include "Common/database/sv_trackdb.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/controls/nv_filedialogs.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/nv_inifile.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"
#include "librova/core/thrd_process.h"
#include "librova/core/thrd_validate.h"
#include "librova/core/lv_trackops.h"
#include "librova/forms/lv_rowprogress.h"

#include <QCollator>
#include <QFileInfo>
#include <QHash>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace {

constexpr int ColReason = 2;
constexpr int ColPath = 3;

} // namespace

TValidateFrm::TValidateFrm(const QList<TLibraryTrack>& ARows, qint32 ALibraryId, QWidget* parent)
    : QDialog(parent),
      FRows(ARows),
      FLibraryId(ALibraryId),
      FPending(std::make_shared<std::atomic<int>>(0))
{
    setObjectName(QStringLiteral("ValidateFrm"));
    setWindowTitle(QStringLiteral("Check music tracks"));
    ListView1 = new QTreeWidget(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setAccessibleName(QStringLiteral("Problem files"));
    ListView1->setRootIsDecorated(false);
    ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Location"), QStringLiteral("Reason"),
                                QStringLiteral("Path")});
    ListView1->setColumnWidth(0, 200);
    ListView1->setColumnWidth(1, 300);
    // The reasons are read whole; the full path takes what is left.
    ListView1->header()->setSectionResizeMode(ColReason, QHeaderView::ResizeToContents);
    ListView1->header()->setStretchLastSection(true);
    ListView1->header()->setSectionsClickable(true);
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    ListView1->installEventFilter(this);

    auto button = [this](const QString& name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        return b;
    };
    Button1 = button(QStringLiteral("Button1"), QStringLiteral("Start"));
    Button2 = button(QStringLiteral("Button2"), QStringLiteral("Stop"));
    Button2->setEnabled(false);
    Button3 = button(QStringLiteral("Button3"), QStringLiteral("Close"));
    Button4 = button(QStringLiteral("Button4"), QStringLiteral("Delete from library"));
    Button5 = button(QStringLiteral("Button5"), QStringLiteral("Delete from disk"));
    Button6 = button(QStringLiteral("Button6"), QStringLiteral("Move to..."));
    Button7 = button(QStringLiteral("Button7"), QStringLiteral("Copy to..."));
    Label1 = new QLabel(QStringLiteral("With checked:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2 = new QLabel(QStringLiteral("Starting..."), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->hide();
    Label3 = new QLabel(QStringLiteral("Problem files found:"), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label4 = new QLabel(QStringLiteral("n/a"), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(250);

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    QAction* open = PopupMenu1->addAction(QStringLiteral("Open file location"));
    open->setObjectName(QStringLiteral("Openinfolder1"));
    QAction* editor = PopupMenu1->addAction(QStringLiteral("Clipvane..."));
    editor->setObjectName(QStringLiteral("Clipvane1"));
    editor->setShortcut(QKeySequence(QStringLiteral("Alt+1")));
    editor->setShortcutContext(Qt::WindowShortcut);
    addAction(editor);
    PopupMenu1->addSeparator();
    QAction* check = PopupMenu1->addAction(QStringLiteral("Check/uncheck (Space)"));
    check->setObjectName(QStringLiteral("Checkuncheck1"));
    // The list ticks on Space itself; the item tells a screen reader the
    // key that its caption shows.
    check->setShortcut(QKeySequence(Qt::Key_Space));
    check->setShortcutVisibleInContextMenu(false);
    connect(open, &QAction::triggered, this, [this] {
        if (QTreeWidgetItem* item = ListView1->currentItem())
            OpenFolderAndSelectFile(item->text(ColPath));
    });
    connect(editor, &QAction::triggered, this, [this] {
        if (QTreeWidgetItem* item = ListView1->currentItem(); item && OpenInEditor)
            OpenInEditor(item->text(ColPath));
    });
    connect(check, &QAction::triggered, this, &TValidateFrm::CheckUncheckSelected);
    connect(ListView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { PopupMenu1->popup(ListView1->viewport()->mapToGlobal(p)); });
    connect(ListView1->header(), &QHeaderView::sectionClicked, this, &TValidateFrm::SortByColumn);
    // The count follows the list: a file action takes its rows off.
    connect(ListView1->model(), &QAbstractItemModel::rowsRemoved, this, &TValidateFrm::ShowProblemCount);
    connect(ListView1->model(), &QAbstractItemModel::rowsInserted, this, &TValidateFrm::ShowProblemCount);

    connect(Button1, &QPushButton::clicked, this, &TValidateFrm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TValidateFrm::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button4, &QPushButton::clicked, this, [this] { FileAction(0); });
    connect(Button5, &QPushButton::clicked, this, [this] { FileAction(1); });
    connect(Button6, &QPushButton::clicked, this, [this] { FileAction(2); });
    connect(Button7, &QPushButton::clicked, this, [this] { FileAction(3); });
    connect(Timer1, &QTimer::timeout, this, &TValidateFrm::Timer1Timer);

    SelectFolder = [](QWidget* parent) { return ExistingFolderDialog(parent, QStringLiteral("check tracks")); };

    auto* count = new QHBoxLayout;
    count->addWidget(Label3);
    count->addSpacing(4);
    count->addWidget(Label4);
    count->addStretch(1);
    count->addWidget(Label2);
    auto* actions = new QHBoxLayout;
    actions->addWidget(Label1);
    for (QPushButton* b : {Button4, Button5, Button6, Button7})
        actions->addWidget(b);
    actions->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    for (QPushButton* b : {Button1, Button2, Button3})
        buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(count);
    layout->addWidget(ListView1, 1);
    layout->addLayout(actions);
    layout->addLayout(buttons);
    setMinimumSize(780, 250);
    resize(884, 561);
}

TValidateFrm::~TValidateFrm()
{
    StopWorkers();
}

void TValidateFrm::showEvent(QShowEvent* event)
{
    if (!FShown) {
        FShown = true;
        FormShow();
    }
    QDialog::showEvent(event);
}

void TValidateFrm::FormShow()
{
    TranslateForm(this, QStringLiteral("Validate.Captions"), false);
    NameMenuAfter(PopupMenu1, ListView1);
    InitFormFont(this);
    TNvMemIniFile ini(GetLangFileName(QString()));
    const QString section = QStringLiteral("Validate.Captions");
    for (int c = 0; c < ListView1->columnCount(); ++c)
        ListView1->headerItem()->setText(
            c, ini.ReadString(section, QStringLiteral("c") + QString::number(c), ListView1->headerItem()->text(c)));
    for (int i = 0; i < vrCount; ++i)
        SetValidateReasonText(
            i, ini.ReadString(section, QStringLiteral("s") + QString::number(i), ValidateReasonText(i)));
}

void TValidateFrm::StopWorkers()
{
    // The workers only queue their results, so none waits for this thread.
    for (TValidateThread* w : FWorkers)
        StopThreadInBackground(w, 0);
    FWorkers.clear();
}

void TValidateFrm::Button1Click()
{
    StopWorkers();
    ListView1->clear();
    ++FRun;
    FPending = std::make_shared<std::atomic<int>>(0);
    Label2->show();
    Timer1->start();
    ValidateProcessed = 0;
    FCounted = false;
    Label4->setText(QStringLiteral("n/a"));
    Button1->setEnabled(false);
    Button2->setEnabled(true);

    const int N = int(FRows.size());
    const quint64 run = FRun;
    const std::shared_ptr<std::atomic<int>> pending = FPending;
    const QPointer<TValidateFrm> self(this);
    for (const auto& [first, last] : ChunkBounds(N, ValidateWorkerCount(N))) {
        auto* w = new TValidateThread;
        for (int i = first; i <= last; ++i)
            w->L << FRows[i].FN;
        w->OnResult = [self, run, pending](const QString& FN, const QString& Reason) {
            pending->fetch_add(1);
            QueueInMainThread([self, run, pending, FN, Reason] {
                pending->fetch_sub(1);
                if (self)
                    self->AddResult(FN, Reason, run);
            });
        };
        FWorkers << w;
    }
    ValidateJobSize = N;
    for (TValidateThread* w : FWorkers)
        w->Start();
}

void TValidateFrm::AddResult(const QString& FN, const QString& Reason, quint64 Run)
{
    if (Run != FRun)
        return;
    const QFileInfo fi(FN);
    auto* item = new QTreeWidgetItem(ListView1);
    item->setText(0, fi.fileName());
    item->setText(1, FN.left(FN.size() - fi.fileName().size()));
    item->setText(ColReason, Reason);
    item->setText(ColPath, FN);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
}

void TValidateFrm::Timer1Timer()
{
    const qint32 processed = ValidateProcessed.load();
    const qint32 size = ValidateJobSize.load();
    if (size != 0)
        Label2->setText(QString::asprintf("Testing file %d of %d (%d%%)", processed, size,
                                          int(std::nearbyint(double(processed) / size * 100.0))));
    if (processed == size && FPending->load() == 0) {
        Button1->setEnabled(true);
        Button2->setEnabled(false);
        Timer1->stop();
        Label2->hide();
        FCounted = true;
        ShowProblemCount();
    }
}

void TValidateFrm::ShowProblemCount()
{
    if (FCounted)
        Label4->setText(QString::number(ListView1->topLevelItemCount()));
}

void TValidateFrm::Button2Click()
{
    StopWorkers();
    Timer1->stop();
    Button1->setEnabled(true);
    Button2->setEnabled(false);
    Label2->hide();
}

void TValidateFrm::FileAction(int Tag)
{
    QString folder;
    if (Tag == 2 || Tag == 3) {
        folder = SelectFolder(this);
        if (folder.isEmpty())
            return;
    }
    QHash<QString, QTreeWidgetItem*> checked;
    for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = ListView1->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked)
            checked.insert(item->text(ColPath), item);
    }
    QSet<QString> chosen;
    for (auto it = checked.cbegin(); it != checked.cend(); ++it)
        chosen.insert(it.key());
    int refused = 0, failed = 0;
    QList<TLibraryTrack> kept;
    QStringList handled;
    // On a worker, each file once another program's write lock on the
    // database has ended: a Cancel while it lasts, or the main window's
    // close, leaves the rest as it is.
    TBehindProgress(this, nullptr, Abandon).Run([&](TBehindProgress& run) {
        for (const TLibraryTrack& row : FRows) {
            if (!chosen.remove(row.FN) || run.Stopped() || !run.WaitForDatabase()) {
                kept << row;
                continue;
            }
            bool leaveLibrary = Tag == 0;
            bool done = Tag == 0;
            if (Tag == 1) {
                done = TrashTrackFile(row.FN) == 0;
                leaveLibrary = done;
            } else if (Tag == 2 || Tag == 3) {
                // The track operations' checked move and copy: never over a
                // file that is there, the source removed only after a
                // complete, synced copy, no partial copy left behind.
                int err = 0;
                if (Tag == 2) {
                    const TTrackMove move = MoveTrackFile(row.FN, PathInFolder(folder, row.FN));
                    done = move.Result == TTrackMoveResult::Moved;
                    err = move.Code;
                } else {
                    err = CopyTrackToFolder(row.FN, folder, false);
                    done = err == 0;
                }
                if (err == EEXIST) {
                    ++refused;
                    kept << row;
                    continue;
                }
                leaveLibrary = done && Tag == 2;
            }
            if (!done) {
                ++failed;
                kept << row;
                continue;
            }
            if (leaveLibrary) {
                if (!dmSQLite || !dmSQLite->LibraryDeleteTrack(FLibraryId, row.TrackId)) {
                    ++failed;
                    kept << row;
                    continue;
                }
            } else {
                kept << row;
            }
            handled << row.FN;
        }
    });
    for (const QString& fn : handled)
        delete checked.value(fn);
    const int count = int(handled.size());
    // Rows that left the library are no longer part of the view.
    FRows = kept;
    if (Abandon && Abandon()) {
        reject();
        return;
    }
    QString text = QString::asprintf("Completed. %d items processed.", count);
    if (refused > 0)
        text += QString::asprintf(" %d files were left alone: a file of that name is in the folder already.", refused);
    if (failed > 0)
        text += QString::asprintf(" %d files could not be handled.", failed);
    MyMessageBox(text, QStringLiteral("Completed"), MB_ICONINFORMATION);
}

void TValidateFrm::SortByColumn(int Column)
{
    FSortColumn = Column;
    QList<QTreeWidgetItem*> items;
    while (ListView1->topLevelItemCount() > 0)
        items << ListView1->takeTopLevelItem(0);
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(items.begin(), items.end(), [&](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return collator.compare(a->text(Column), b->text(Column)) < 0;
    });
    ListView1->addTopLevelItems(items);
}

void TValidateFrm::CheckUncheckSelected()
{
    const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
    if (selected.isEmpty())
        return;
    const Qt::CheckState state = selected.first()->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked;
    for (QTreeWidgetItem* item : selected)
        item->setCheckState(0, state);
}

bool TValidateFrm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ListView1 && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        CheckUncheckSelected();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TValidateFrm::done(int r)
{
    StopWorkers();
    Timer1->stop();
    QDialog::done(r);
}

void ShowCheckMusicTracks(const QList<TLibraryTrack>& ARows, qint32 ALibraryId, QWidget* parent,
                          std::function<void(const QString& FN)> AOpenInEditor, std::function<bool()> AAbandon)
{
    TValidateFrm frm(ARows, ALibraryId, parent);
    frm.OpenInEditor = std::move(AOpenInEditor);
    frm.Abandon = std::move(AAbandon);
    frm.exec();
}
