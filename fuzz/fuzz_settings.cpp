// A settings file of any bytes, read as the program reads its settings and checked as before any
// start, in each mode: no crash, no undefined behaviour; every problem names its key and says
// something; no problem line quotes an entry's password or the caster password.
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>

#include "kteMountPoint.h"
#include "kteOptions.h"
#include "kteSettings.h"
#include "kteSettingsCheck.h"

namespace {

// The password of an entry "//user:password@host:port/mountpoint ...", as the stream reads it.
QString entryPassword(const QString& entry) {
  const QString address = kteMountPoint::splitEntry(entry).value(0);
  const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
  const qsizetype colon = address.indexOf(QLatin1Char(':'));
  if (!address.startsWith(QLatin1String("//")) || at < 0 || colon < 2 || colon > at) {
    return {};
  }
  return address.mid(colon + 1, at - colon - 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static QCoreApplication app(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QTemporaryDir dir;
  // A file of its own each time: the toolkit keeps what it read of a settings file and would not
  // notice a rewrite of the same size within its clock's resolution.
  static qint64 round = 0;
  const QString path = dir.path() + QStringLiteral("/settings-%1.conf").arg(round++);
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      return 0;
    }
    file.write(reinterpret_cast<const char*>(data), qint64(size));
  }
  kteSettings::useFile(path);
  const kteOptions options = kteOptions::load();

  // Passwords of some length that the file holds once, in their place: one that also stands in
  // another value (an entry without an account, a path) may rightly be quoted with it.
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  QStringList secrets;
  const auto secret = [&](const QString& password) {
    if (password.size() >= 8 && text.count(password) == 1) {
      secrets.append(password);
    }
  };
  secret(options.casterPassword);
  for (const QString& entry : options.mountPoints) {
    kteSettingsCheck::usableEntry(entry);
    secret(entryPassword(entry));
  }
  for (auto mode :
       {kteSettingsCheck::Mode::window, kteSettingsCheck::Mode::windowless, kteSettingsCheck::Mode::conversion}) {
    const QList<kteSettingsProblem> problems = kteSettingsCheck::problems(options, mode);
    kteSettingsCheck::refusesStart(problems);
    for (const kteSettingsProblem& problem : problems) {
      if (problem.key.isEmpty() || problem.text.isEmpty()) {
        std::abort();
      }
      const QString line = QString::fromLocal8Bit(problem.line());
      for (const QString& secret : secrets) {
        if (line.contains(secret)) {
          std::abort();
        }
      }
    }
  }
  kteSettings::useFile(QString());
  QFile::remove(path);
  return 0;
}
