#include "librova/forms/lv_rowprogress.h"

#include "Common/forms/frm_progress.h"

#include <QCoreApplication>

#include <algorithm>

QString ProcessedTitle(int done, int total)
{
    return QString::asprintf("Processed: %d of %d (%.1f%%)", done, total, double(done) * 100.0 / double(total));
}

TRowProgress::TRowProgress(QWidget* parent, int total)
    : FWindow(TProgressFrm::Start(parent)),
      FTotal(std::max(1, total))
{
    FWindow->SetProgressMax(FTotal);
}

TRowProgress::~TRowProgress()
{
    Finish();
}

void TRowProgress::SetTotal(int total)
{
    FTotal = std::max(1, total);
    if (FWindow)
        FWindow->SetProgressMax(FTotal);
}

bool TRowProgress::Processed(int done, const QString& subTitle)
{
    return Show(ProcessedTitle(done, FTotal), done, subTitle);
}

bool TRowProgress::Show(const QString& title, int position, const QString& subTitle)
{
    Update(title, position, subTitle);
    QCoreApplication::processEvents();
    return !Closed();
}

void TRowProgress::Update(const QString& title, int position, const QString& subTitle)
{
    if (!FWindow)
        return;
    FWindow->SetTitle(title);
    if (position >= 0)
        FWindow->SetProgressPos(position);
    if (!subTitle.isNull())
        FWindow->SetSubTitle(subTitle);
}

void TRowProgress::ShowCancelButton()
{
    if (FWindow)
        FWindow->ShowCancelButton();
}

bool TRowProgress::Closed() const
{
    return !FWindow || !FWindow->isVisible();
}

void TRowProgress::Finish()
{
    TProgressFrm::Finish(FWindow);
    FWindow.clear();
}
