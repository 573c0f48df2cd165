#pragma once

// What Spotrela's windows read from the language file besides the captions
// that TranslateForm sets, and the spoken names of their fields.
//
// Main thread only.

#include <QString>

#include <initializer_list>
#include <utility>

class QWidget;

// The window's hidden texts (the captions of its hidden labels) from the
// program's language file: each key of the section that is present replaces
// its text.
void ReadHiddenTexts(const QString& ASection, std::initializer_list<std::pair<const char*, QString*>> ATexts);

// Names every field of a window after its label (the label whose buddy it
// is), as a screen reader on Linux takes a field's name from the field
// itself. Run after the window is translated.
void NameFieldsByTheirLabels(QWidget* AWindow);
