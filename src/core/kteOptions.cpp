#include "kteOptions.h"

#include <QMap>
#include <QVariant>
#include <type_traits>

#include "kteSettings.h"
#include "kteUtils.h"

kteOptions kteOptions::load() {
  kteOptions options;
  kteSettings store;
  options.forEach([&store](const char* key, auto& member, Saved) {
    if (store.contains(QLatin1String(key))) {
      fromStored(store.value(QLatin1String(key)), member);
    }
  });
  return options;
}

QStringList kteOptions::keysInStore() { return kteSettings().allKeys(); }

void kteOptions::save(const QStringList& keys) const {
  kteSettings store;
  // forEach is the one list of keys; it hands out members, so it runs on a copy.
  kteOptions copy = *this;
  copy.forEach([&store, &keys](const char* key, auto& member, Saved) {
    if (keys.contains(QLatin1String(key))) {
      store.setValue(QLatin1String(key), toStored(member));
    }
  });
}

namespace {
// What a key's absence reads as, as text: a key written only once used is used when it holds
// anything else (and rnxVersion 2.11, the version of files without it, counts as absent).
QMap<QString, QString> absentValues() {
  QMap<QString, QString> values;
  kteOptions defaults;
  defaults.forEach([&values](const char* key, auto& member, kteOptions::Saved) {
    values.insert(QLatin1String(key), QVariant(kteOptions::toStored(member)).toString());
  });
  return values;
}

template <class T>
bool used(const QMap<QString, QString>& absent, const char* key, const T& value) {
  const QString text = QVariant(kteOptions::toStored(value)).toString();
  return text != absent.value(QLatin1String(key)) &&
         !(qstrcmp(key, "rnxVersion") == 0 && text == QLatin1String("2.11"));
}
}  // namespace

QStringList kteOptions::windowKeys(const kteOptions& stored) const {
  const QMap<QString, QString> absent = absentValues();
  QStringList inStore;
  kteOptions before = stored;
  // In the store already: any value there (2.11 too) keeps the key written.
  before.forEach([&inStore, &absent](const char* key, auto& member, Saved saved) {
    if (saved == Saved::byWindowOnceUsed && QVariant(toStored(member)).toString() != absent.value(QLatin1String(key))) {
      inStore << QLatin1String(key);
    }
  });
  QStringList keys;
  kteOptions edited = *this;
  edited.forEach([&keys, &inStore, &absent](const char* key, auto& member, Saved saved) {
    if (saved == Saved::byWindow ||
        (saved == Saved::byWindowOnceUsed && (used(absent, key, member) || inStore.contains(QLatin1String(key))))) {
      keys << QLatin1String(key);
    }
  });
  return keys;
}

QString kteOptions::expanded(const QString& path) {
  QString result = path;
  expandEnvVar(result);
  return result;
}
