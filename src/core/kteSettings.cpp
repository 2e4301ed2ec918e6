#include "kteSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// Set once by the entry point before any store exists; read in the main thread only.
QString chosenFile;
bool readOnly = false;
}  // namespace

void kteSettings::setReadOnly(bool on) { readOnly = on; }

bool kteSettings::ownerOnly(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
    return true;
  }
  return (info.st_mode & 0077) == 0;
}

void kteSettings::useFile(const QString& path) {
  chosenFile = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
}

QString kteSettings::filePath() {
  if (!chosenFile.isEmpty()) {
    return chosenFile;
  }
  // The toolkit's own place for the user's store, named after the organisation and program (on
  // this platform its native form is the INI form).
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, QCoreApplication::organizationName(),
                   QCoreApplication::applicationName())
      .fileName();
}

kteSettings::kteSettings() : QSettings(filePath(), QSettings::IniFormat) {
  // Create the file with owner-only rights before the toolkit ever writes it: its atomic save
  // keeps an existing file's rights, so the passwords are never readable by others, not even
  // for the moment between the first write and a later chmod.
  const QString path = fileName();
  if (readOnly) {
    return;
  }
  if (!QFileInfo::exists(path)) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      ::close(fd);
    }
  }
  restrictToOwner(path);
}

kteSettings::~kteSettings() {
  if (readOnly) {
    return;  // nothing was set; the toolkit writes nothing it was not given
  }
  sync();
  restrictToOwner(fileName());
}

void kteSettings::restrictToOwner(const QString& path) { ::chmod(QFile::encodeName(path).constData(), 0600); }

const char* kteSettings::defaultCasterHost() { return "rtk2go.com"; }

void kteSettings::writeFirstStartDefaults() {
  kteSettings settings;
  if (!settings.allKeys().isEmpty()) {
    return;
  }
  settings.setValue("casterHost", QString::fromLatin1(defaultCasterHost()));
  settings.setValue("casterPort", 2101);
  settings.setValue("rnxIntr", "15 min");
  settings.setValue("rnxSkel", "SKL");
  settings.setValue("waitTime", 2);
}
