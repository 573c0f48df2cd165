#pragma once

// Translation of designed windows and the table of built-in message texts.
//
// Windows are designed in English and translated when they are shown, from
// the language files of the language folder (GetLangFileName,
// Common/com_settings.h). A language file is an INI text:
//   [TranslationStrings]   English text = translation, for every window
//   [<Window>.Captions]    object name = new text; "@" = the window title
// A value may be written in single quotes to keep blanks at its ends; one
// surrounding pair is removed and '' inside becomes '.
//
// The translation works on any QObject tree and sets properties by name
// (QObject::setProperty), so it needs no widget code:
//   - the caption of an object is its "text" property (buttons, labels,
//     actions, menu items; ampersands are part of the text), or "title" for
//     objects without one (menus, group boxes); editable text fields
//     (QLineEdit and its subclasses) are never touched;
//   - "@" sets the root's "windowTitle" when the root has that property;
//   - a frame is an object that inherits TFrameEx or carries the dynamic
//     property "svFrame" = true. Objects inside a frame belong to the frame:
//     they are translated only WithFrames, and a section key finds them only
//     then. The frame object itself belongs to the window.
//
// Thread rules: main thread (the objects are windows). The message table is
// filled on the main thread at start-up and read from any thread afterwards.

#include <QString>

class QObject;

// Translates the string property propName of root's objects from langFile.
// propName "Caption" means the caption property described above; any other
// name is a property name of the objects (for example "toolTip"). Objects
// without that property as a string, a missing file or a name that matches
// nothing are skipped.
void TranslateComponent(QObject* root, const QString& langFile, const QString& section, const QString& propName,
                        bool withFrames);

// TranslateComponent with the program's own language file
// (GetLangFileName("")) and the captions.
void TranslateForm(QObject* form, const QString& section, bool withFrames);

// The shared tag forms: "lang.ini" of the language folder, section
// "TagsList.Captions", captions, without frames. Start-up hands it to the tag
// forms as their start hook.
void TranslateTagsListForm(QObject* form);

// ---- Message table ----

constexpr int kLangStringCount = 81;

// Row 0..80 of the message table; empty outside that range.
QString LangString(int row);

// The table's built-in text of a row (before any language file).
QString DefaultLangString(int row);

// Refills the table: the built-in texts, each replaced by key "s<row>" of
// section "Strings" of "lang.ini" in the language folder when the key is
// there (single quotes as in TNvMemIniFile), then every TAB turned into a
// line break ("\n"). A missing file leaves the built-in texts.
void LoadLangStrings();
// The same from a given file.
void LoadLangStringsFrom(const QString& langIniFile);
// Back to the built-in texts.
void ResetLangStrings();
// Every row empty (end of the process's settings).
void ClearLangStrings();

// 1 "Male", 2 "Female", 3 "Group", 4 "Male Group", 5 "Female Group",
// 6 "Duet": in English, or the translated rows 18, 19, 20, 23, 24, 25.
// Empty for any other value.
QString GetGenderName(int gender, bool english);
