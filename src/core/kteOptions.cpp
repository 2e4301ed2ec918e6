#include "kteOptions.h"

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
// A key written only once used is used when it holds a value other than what its absence reads
// as: empty, and for rnxVersion also 2.11, the version of files without it.
template <class T>
bool used(const char* key, const T& value) {
  if constexpr (std::is_same_v<T, QString>) {
    return !value.isEmpty() && !(qstrcmp(key, "rnxVersion") == 0 && value == QLatin1String("2.11"));
  } else {
    return value != T();
  }
}
}  // namespace

QStringList kteOptions::windowKeys(const kteOptions& stored) const {
  QStringList inStore;
  kteOptions before = stored;
  // In the store already: any value there (2.11 too) keeps the key written.
  before.forEach([&inStore](const char* key, auto& member, Saved saved) {
    if (saved == Saved::byWindowOnceUsed && member != std::decay_t<decltype(member)>()) {
      inStore << QLatin1String(key);
    }
  });
  QStringList keys;
  kteOptions edited = *this;
  edited.forEach([&keys, &inStore](const char* key, auto& member, Saved saved) {
    if (saved == Saved::byWindow ||
        (saved == Saved::byWindowOnceUsed && (used(key, member) || inStore.contains(QLatin1String(key))))) {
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
