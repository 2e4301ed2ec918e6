#ifndef KTECONVERTCOMMAND_H
#define KTECONVERTCOMMAND_H

#include <QDateTime>
#include <QString>
#include <QStringList>

struct kteOptions;

// kte --convert: checks the settings a conversion uses, converts the files (kteConversion) and
// returns the exit status: 0 converted, 1 no records in any file, 2 format, files, settings or
// outputs unusable, 3 converted with records that could not be written to RINEX (counted in a line). Its messages and
// progress go to standard error as "kte: ..." lines, without the log's time stamps: the clock stands at the epochs
// converted, not at the present.
namespace kteConvertCommand {
int run(const kteOptions& options, const QString& format, const QStringList& files, const QDateTime& start);
}

#endif
