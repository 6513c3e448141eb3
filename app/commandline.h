#pragma once

#include "session/connecttarget.h"

#include <QString>
#include <QStringList>

// The options of korvane-manager. Qt's own options (-platform, -style, ...)
// are left for QApplication.
struct CommandLineOptions
{
    QString bus = QStringLiteral("auto"); // --bus: the name of a row of app/busregistry.h
    QStringList interfaces;    // --interfaces can0,vcan0
    QString simModules;        // --sim-modules LIST, empty = the default set
    bool simModulesGiven = false;
    QString replayFile;        // --bus replay:FILE
    QString recordFolder;      // --record DIR: record from the first Initialize
    bool connect = false;      // --connect [CHANNEL][@RATE]: Refresh and Initialize at start
    ConnectTarget connectTarget;
    bool headless = false;     // --headless: no window; implies --connect
    int retrySeconds = 0;      // --retry SECONDS: a lost bus is tried again this long; 0: not at all
    QString convertLog;        // --convert LOG: decode a candump log offline...
    QString convertOut;        // --out DIR: ...into a recording folder in DIR
    bool busGiven = false;     // --bus was on the command line
    bool resetSettings = false; // --reset-settings
    QString publishUrl;        // --publish mqtt://[USER@]HOST[:PORT]/PREFIX
    QString mqttCaFile;        // --mqtt-ca FILE (mqtts)
    QString mqttPasswordFile;  // --mqtt-password-file FILE
    double publishRate = 0.0;  // --publish-rate HZ per module, 0: every set
    bool help = false;
    bool version = false;
};

enum class CommandLineResult { Run, Help, Version, Error };

// Parses argv (argv[0] included). On Error, *error holds a one-line message.
CommandLineResult parseCommandLine(const QStringList &args, CommandLineOptions *options, QString *error);

QString commandLineUsage();
