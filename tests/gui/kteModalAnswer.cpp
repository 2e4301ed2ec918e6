/*
 * Polls with a timer for the active modal widget and answers it once; this works while the test's
 * own call is blocked, because a modal dialog's event loop keeps timers firing.
 */
#include "kteModalAnswer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QWidget>

std::shared_ptr<kteModalAnswer::Seen> kteModalAnswer::next(std::function<void(QWidget*)> answer) {
  auto seen = std::make_shared<Seen>();
  auto* timer = new QTimer(qApp);
  auto rounds = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, seen, answer, rounds] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) {
      // Stopped before the answer runs, since an answer may spin the event loop itself and this
      // timer would then fire again for the same widget.
      timer->stop();
      seen->asked = true;
      seen->title = modal->windowTitle();
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen->text = box->text();
      }
      answer(modal);
      timer->deleteLater();
    } else if (++*rounds > 1000) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(10);
  return seen;
}

std::shared_ptr<kteModalAnswer::Seen> kteModalAnswer::nextMessageBox(QMessageBox::StandardButton button) {
  return next([button](QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      box->button(button)->click();
    } else {
      modal->close();
    }
  });
}
