#pragma once

// The system ANSI code page: every place that stores or reads "ANSI" bytes
// (fixed-width tag fields, old text formats) converts through these helpers.
// Windows-1252 unless the setting AnsiCodePage names another code page.
//
// Thread rules: the code page is process-wide; SetAnsiCodePage is meant for
// start-up (settings load). Encode/decode may run on any thread at any time.

#include <QByteArray>
#include <QString>

constexpr int kDefaultAnsiCodePage = 1252;

// Selects the code page (1250, 1251, 1252, ...). Returns false and keeps the
// current one when no converter exists for it; 0 or less restores 1252.
bool SetAnsiCodePage(int codePage);
int AnsiCodePage();

// Characters the code page cannot hold become '?'.
QByteArray AnsiEncode(const QString& text);
// True when AnsiDecode(AnsiEncode(text)) gives text back: the code page
// holds every character (none becomes '?' or a look-alike).
bool AnsiCanHold(const QString& text);
// Bytes without a character in the code page become '?'.
QString AnsiDecode(const QByteArray& bytes);
QString AnsiDecode(const char* bytes, qsizetype length);
