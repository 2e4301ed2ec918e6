#ifndef KTECONVERTCOMMAND_H
#define KTECONVERTCOMMAND_H

#include <QDateTime>
#include <QString>
#include <QStringList>

class kteApp;
struct kteOptions;

// kte --convert: checks the settings a conversion uses, converts the files (kteConversion) with
// its messages and progress on standard error, and returns the exit status: 0 converted, 1 no
// records in any file, 2 format, files, settings or outputs unusable.
namespace kteConvertCommand {
int run(kteApp& app, const kteOptions& options, const QString& format, const QStringList& files,
        const QDateTime& start);
}

#endif
