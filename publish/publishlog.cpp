/*
 * Defines the logging category that publishing messages go through, from info level up.
 */
#include "publish/publishlog.h"

Q_LOGGING_CATEGORY(lcPublish, "korvane.publish", QtInfoMsg)
