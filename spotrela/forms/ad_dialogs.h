#pragma once

// Wires the main window's commands to Spotrela's real dialogs (the program
// does; tests install their own answers instead).
//
// Main thread only.

class TAdsMainFrm;

void InstallStandardDialogs(TAdsMainFrm* AFrm);
