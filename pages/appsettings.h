#pragma once

#include <QSettings>

// The user's remembered choices, where a Qt program keeps them
// (~/.config/Korvane/korvane-manager.conf on Linux). Create one on the stack
// where needed; the objects share one cache and write it back lazily.
class AppSettings : public QSettings
{
public:
    static const char Organization[];
    static const char Application[];

    AppSettings();

    // Forgets every remembered choice, at once.
    static void reset();

    // Off until the program turns it on (main does): pages and windows made
    // anywhere else (tests, benchmarks) neither read nor write the choices.
    static void setRemembering(bool on);
    static bool remembering();

private:
    static bool _remembering;
};
