/*
 * Drops the message box sink before waiting for the remaining workers.
 */
#include "Utils/nv_programend.h"

#include "Utils/nv_messagebox.h"
#include "Utils/nv_thread.h"

bool WaitForWorkersAtEnd(int timeoutMs)
{
    SetMessageBoxSink(nullptr);
    return WaitForSelfFreeingThreads(timeoutMs);
}
