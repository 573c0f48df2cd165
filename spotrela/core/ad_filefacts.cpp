#include "spotrela/core/ad_filefacts.h"

#include "Utils/nv_handoff.h"
#include "spotrela/core/ad_export.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

struct TAdFileFacts::TShared {
    struct TAnswer {
        QString FN;
        int Kinds = 0;
        bool Exists = false;
        qint64 Duration = 0;
    };

    std::mutex Lock;
    std::condition_variable Wake;
    std::condition_variable Idle;
    // Under Lock: the files to probe in the order asked, with what to find.
    QStringList Order;
    QHash<QString, int> Pending;
    std::vector<TAnswer> Answers;
    bool Busy = false;
    bool Stop = false;
    std::thread Worker;
};

TAdFileFacts::TAdFileFacts(QObject* parent) : QObject(parent), FShared(std::make_shared<TShared>())
{
    // The worker keeps the shared part alive: an owner that goes while a
    // probe hangs leaves the worker behind (see the destructor).
    FShared->Worker = std::thread([this, shared = FShared] {
        TShared* s = shared.get();
        std::unique_lock lock(s->Lock);
        for (;;) {
            s->Wake.wait(lock, [s] { return s->Stop || !s->Order.isEmpty(); });
            if (s->Stop)
                return;
            TShared::TAnswer a;
            a.FN = s->Order.takeFirst();
            a.Kinds = s->Pending.take(a.FN);
            s->Busy = true;
            lock.unlock();
            if (a.Kinds & fkExists)
                a.Exists = QFileInfo(a.FN).isFile();
            if (a.Kinds & fkDuration)
                a.Duration = MemoisedMediaDuration(a.FN);
            lock.lock();
            s->Busy = false;
            if (s->Stop)
                return; // the owner has gone
            const bool first = s->Answers.empty();
            s->Answers.push_back(std::move(a));
            // One call takes every answer that is in by then.
            if (first)
                PostToThread(this, [this] { Arrived(); });
            if (s->Order.isEmpty())
                s->Idle.notify_all();
        }
    });
}

TAdFileFacts::~TAdFileFacts()
{
    bool probing = false;
    {
        std::lock_guard lock(FShared->Lock);
        FShared->Stop = true;
        probing = FShared->Busy;
    }
    FShared->Wake.notify_all();
    // A probe of a file on a share that does not answer may never come
    // back: the program's end must not wait for it. A waiting worker ends at
    // once; a probing one is left to end after its probe.
    if (probing)
        FShared->Worker.detach();
    else
        FShared->Worker.join();
}

TAdFileFacts& TAdFileFacts::Instance()
{
    static TAdFileFacts* facts = [] {
        auto* f = new TAdFileFacts();
        // Goes with the application, before the memo it uses.
        if (QCoreApplication::instance())
            QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [f] { delete f; });
        return f;
    }();
    return *facts;
}

void TAdFileFacts::Queue(const QString& FN, int AKinds)
{
    {
        std::lock_guard lock(FShared->Lock);
        auto it = FShared->Pending.find(FN);
        if (it != FShared->Pending.end()) {
            *it |= AKinds;
            return;
        }
        FShared->Pending.insert(FN, AKinds);
        FShared->Order.append(FN);
    }
    FShared->Wake.notify_one();
}

std::optional<bool> TAdFileFacts::IsFile(const QString& FN)
{
    const auto it = FFacts.constFind(FN);
    if (it != FFacts.constEnd() && it->Exists)
        return it->Exists;
    Queue(FN, fkExists);
    return std::nullopt;
}

std::optional<qint64> TAdFileFacts::Duration(const QString& FN, bool ARevalidate)
{
    const auto it = FFacts.constFind(FN);
    if (it != FFacts.constEnd() && it->Duration) {
        if (ARevalidate)
            Queue(FN, fkDuration);
        return it->Duration;
    }
    Queue(FN, fkDuration);
    return std::nullopt;
}

void TAdFileFacts::Revalidate()
{
    for (auto it = FFacts.constBegin(); it != FFacts.constEnd(); ++it)
        Queue(it.key(), (it->Exists ? fkExists : 0) | (it->Duration ? fkDuration : 0));
}

void TAdFileFacts::WaitIdle()
{
    std::unique_lock lock(FShared->Lock);
    FShared->Idle.wait(lock, [this] { return FShared->Order.isEmpty() && !FShared->Busy; });
    lock.unlock();
    // The answers' call may still be queued.
    QCoreApplication::sendPostedEvents(this);
}

void TAdFileFacts::Arrived()
{
    std::vector<TShared::TAnswer> answers;
    {
        std::lock_guard lock(FShared->Lock);
        answers.swap(FShared->Answers);
    }
    bool changed = false;
    for (const TShared::TAnswer& a : answers) {
        TFacts& f = FFacts[a.FN];
        if ((a.Kinds & fkExists) && f.Exists != a.Exists) {
            f.Exists = a.Exists;
            changed = true;
        }
        if ((a.Kinds & fkDuration) && f.Duration != a.Duration) {
            f.Duration = a.Duration;
            changed = true;
        }
    }
    if (changed)
        emit Known();
}
