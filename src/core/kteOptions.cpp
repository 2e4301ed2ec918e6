#include "kteOptions.h"

#include "kteSettings.h"
#include "kteUtils.h"

kteOptions kteOptions::load() {
  kteOptions options;
  kteSettings store;
  options.forEach([&store](const char* key, auto& member) {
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
  copy.forEach([&store, &keys](const char* key, auto& member) {
    if (keys.contains(QLatin1String(key))) {
      store.setValue(QLatin1String(key), toStored(member));
    }
  });
}

QString kteOptions::expanded(const QString& path) {
  QString result = path;
  expandEnvVar(result);
  return result;
}
