/*
 * Finds keys of a settings file that no option bears and suggests the closest known one: unknown()
 * filters the keys, and nearest() ranks the candidates from known() by edit distance.
 */
#include "kteSettingsKeys.h"

#include <algorithm>
#include <vector>

#include "kteOptions.h"

namespace {
// Counts the single-letter insertions, deletions and replacements between a and b, keeping one row
// of the table. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, so the result is 1.
int editDistance(const QString& a, const QString& b) {
  std::vector<int> row(size_t(b.size()) + 1);
  for (size_t j = 0; j < row.size(); ++j) {
    row[j] = int(j);
  }
  for (qsizetype i = 1; i <= a.size(); ++i) {
    int diagonal = row[0];
    row[0] = int(i);
    for (qsizetype j = 1; j <= b.size(); ++j) {
      // Saved before it is overwritten, since the next column needs it as its diagonal.
      const int above = row[size_t(j)];
      row[size_t(j)] = std::min({above + 1, row[size_t(j - 1)] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row.back();
}
}  // namespace

QStringList kteSettingsKeys::known() {
  QStringList keys;
  kteOptions options;
  // Taken from the options' own visitor, so a setting added there is known here too.
  options.forEach([&keys](const char* key, auto&, kteOptions::Saved) { keys << QLatin1String(key); });
  return keys;
}

QString kteSettingsKeys::nearest(const QString& key) {
  QString best;
  int bestDistance = 0;
  for (const QString& candidate : known()) {
    // On a tie the earlier key stays.
    const int d = editDistance(key.toLower(), candidate.toLower());
    if (best.isEmpty() || d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  // A third of the key's letters at most, so that a word of its own is not taken for a typo.
  return bestDistance <= std::max<qsizetype>(1, key.size() / 3) ? best : QString();
}

QList<kteSettingsProblem> kteSettingsKeys::unknown(const QStringList& keysInFile) {
  const QStringList keys = known();
  QList<kteSettingsProblem> problems;
  for (const QString& key : keysInFile) {
    // Case counts here, so "waittime" is unknown although nearest() finds "waitTime" at distance
    // 0.
    if (keys.contains(key)) {
      continue;
    }
    const QString meant = nearest(key);
    QString text = "unknown key \"" + key + "\" is ignored";
    if (meant.isEmpty()) {
      text += " (no setting of that name)";
    } else if (meant.compare(key, Qt::CaseInsensitive) == 0) {
      text += "; did you mean " + meant + "? (keys are case-sensitive)";
    } else {
      text += "; did you mean " + meant + "?";
    }
    problems.append({key, text, false});
  }
  return problems;
}
