#ifndef KTEUTILS_H
#define KTEUTILS_H

#include <QDateTime>
#include <QString>
#include <QStringList>

// Expands one ${NAME} reference in a path setting, in place. An unset variable expands to "".
void expandEnvVar(QString& path);
// The names of the ${NAME} references in path that name no variable of the environment (a
// variable set to an empty value is set), in the order they appear.
QStringList undefinedEnvVars(const QString& path);

// The present moment as GPS week (since 1980-01-06, no roll-over) and seconds of week, in GPS
// time: the clock's UTC plus the leap seconds (kteGpsTime::now).
void currentGpsTime(int& week, double& seconds);

// GPS calendar date and time of day of an epoch, milliseconds truncated; no zone or leap-second
// conversion (kteGpsTime::toDateTime).
QDateTime dateAndTimeFromGPSweek(int week, double seconds);

#endif
