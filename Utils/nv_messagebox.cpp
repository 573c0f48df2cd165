/*
 * Shows a message through the installed sink, or prints it to stderr when there is none. A call on
 * the main thread runs at once and returns the answer; a call from another thread is queued. The
 * help topic sits in a shared static while its box is open.
 */
#include "Utils/nv_messagebox.h"

#include "Utils/nv_thread.h"

#include <cstdio>

namespace {

TMessageBoxSink* GSink = nullptr; // main thread only

int ShowOnMainThread(const QString& text, const QString& caption, int flags)
{
    if (GSink)
        return GSink->Show(text, caption, flags);
    const QString line = caption.isEmpty() ? text : caption + QStringLiteral(": ") + text;
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return IDOK;
}

} // namespace

TMessageBoxSink* SetMessageBoxSink(TMessageBoxSink* sink)
{
    TMessageBoxSink* previous = GSink;
    GSink = sink;
    return previous;
}

TMessageBoxSink* MessageBoxSink()
{
    return GSink;
}

int MyMessageBox(const QString& text, const QString& caption, int flags)
{
    if (IsMainThread())
        return ShowOnMainThread(text, caption, flags);
    // The caller may be gone when the box comes up, so the closure owns its
    // own texts.
    QueueInMainThread([text = QString(text), caption = QString(caption), flags] {
        ShowOnMainThread(text, caption, flags);
    });
    // None of the ID* codes has this value, so a worker cannot mistake it for an answer.
    return -1;
}

namespace {
QString& CurrentHelpTopic()
{
    static QString topic;
    return topic;
}
} // namespace

int MyMessageBoxWithHelp(const QString& text, const QString& caption, int flags, const QString& helpTopic)
{
    // Boxes can nest: the inner call puts the outer box's topic back when it returns.
    const QString saved = CurrentHelpTopic();
    CurrentHelpTopic() = helpTopic;
    const int r = MyMessageBox(text, caption, flags | MB_HELP);
    CurrentHelpTopic() = saved;
    return r;
}

QString MessageBoxHelpTopic()
{
    return CurrentHelpTopic();
}

void ShowErrorMessage(const QString& text)
{
    MyMessageBox(text, QStringLiteral("Error"), MB_ICONERROR);
}
