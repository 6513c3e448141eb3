#pragma once

class QMainWindow;

// A main window's geometry and the state of its bars, kept from one run to
// the next; nothing is read or written unless AppSettings::remembering().
// Either way the window is fitted to the screen it opens on: the remembered
// geometry, or the form's size, moved and shrunk until the whole window is
// on it, and the form's size in place of an absurd remembered one.
void restoreWindowMemory(QMainWindow *window);
void rememberWindowMemory(const QMainWindow *window);
