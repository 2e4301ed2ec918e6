#ifndef KTESETTINGS_H
#define KTESETTINGS_H

#include <QSettings>
#include <QString>

// The user's settings store. The file carries caster passwords, so every accessor that may write
// it keeps it readable and writable by its owner only, whoever writes it and whenever.
//
// By default it is the user's file ($XDG_CONFIG_HOME/ZAV/ZAV_NTRIP_Client.conf); the command line
// may name another one (several instances on one machine, each with settings of its own), which
// every store of the process then uses, in the same INI form.
class kteSettings : public QSettings {
 public:
  kteSettings();
  ~kteSettings() override;

  // Makes every store of the process use path (made absolute here); empty returns to the
  // user's file. Called before the first store is made.
  static void useFile(const QString& path);
  // The file the stores use now.
  static QString filePath();

  // Writes the first-start defaults into a store that holds no key at all; any key, even a lone
  // font, means the user has been here and nothing is written.
  static void writeFirstStartDefaults();

  static const char* defaultCasterHost();

  // Read only (--check): no store of the process creates the file, writes it or changes its
  // mode; what the mode should be is reported instead (ownerOnly).
  static void setReadOnly(bool on);
  // Whether the file is readable and writable by its owner only (true when it does not exist).
  static bool ownerOnly(const QString& path);

 private:
  static void restrictToOwner(const QString& path);
};

#endif
