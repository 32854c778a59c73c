// The application's log: short English lines such as "Saving archive /home/u/a.zip", written to
// the system log (syslog, facility user) and to standard error. The engine writes no log; the
// application logs what a user or an administrator may want to trace afterwards. Never pass a
// secret: passphrases and keys do not reach this function anywhere in the application.
#pragma once

#include <QString>

// Opens the system log under the program's name; the first appLog opens it too.
void appLogOpen();
// One line, without a line end.
void appLog(const QString& line);
