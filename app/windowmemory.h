#pragma once

class QMainWindow;

// A main window's geometry and the state of its bars, kept from one run to
// the next; nothing happens unless AppSettings::remembering().
void restoreWindowMemory(QMainWindow *window);
void rememberWindowMemory(const QMainWindow *window);
