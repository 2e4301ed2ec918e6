#ifndef KTESETTINGS_H
#define KTESETTINGS_H

#include <QSettings>

// The user's settings store. The file carries caster passwords, so every accessor that may write
// it keeps it readable and writable by its owner only, whoever writes it and whenever.
class kteSettings : public QSettings {
 public:
  kteSettings();
  ~kteSettings() override;

  // Writes the first-start defaults into a store that holds no key at all; any key, even a lone
  // font, means the user has been here and nothing is written.
  static void writeFirstStartDefaults();

  static const char* defaultCasterHost();

 private:
  static void restrictToOwner(const QString& path);
};

#endif
