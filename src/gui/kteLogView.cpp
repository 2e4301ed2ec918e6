#include "kteLogView.h"

kteLogView::kteLogView(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  // Plain text: a caster's answer quoted in the log is never taken for markup.
  setMaximumBlockCount(maxLines);
  batch.setSingleShot(true);
  batch.setInterval(flushMs);
  connect(&batch, &QTimer::timeout, this, [this] {
    if (!pending.isEmpty()) {
      flush();
      batch.start();  // still busy: keep gathering
    }
  });
}

kteLogView::~kteLogView() = default;

void kteLogView::appendLine(const QString& line) {
  if (!batch.isActive()) {
    appendPlainText(line);
    batch.start();
    return;
  }
  pending.append(line);
  // Lines the view would drop at once need not be kept until then.
  if (pending.size() > maxLines) {
    pending.erase(pending.begin(), pending.begin() + (pending.size() - maxLines));
  }
}

void kteLogView::flush() {
  if (pending.isEmpty()) {
    return;
  }
  // One paragraph per line; the block limit drops the oldest whole lines.
  appendPlainText(pending.join(QLatin1Char('\n')));
  pending.clear();
}
