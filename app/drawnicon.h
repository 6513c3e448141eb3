#pragma once

#include <QIcon>

// The desktop theme's standard media icons, with drawn stand-ins for a
// machine whose theme has none (Xvfb, a bare window manager).
enum class MediaIcon { Record, Stop, Play, Pause };

QIcon mediaIcon(MediaIcon which);
