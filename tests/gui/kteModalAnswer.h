#ifndef KTEMODALANSWER_H
#define KTEMODALANSWER_H

#include <QMessageBox>
#include <QString>
#include <functional>
#include <memory>

class QWidget;

// Answers modal questions from the test instead of a person: watches for the next modal window
// (for up to 10 s) and hands it to the answer. What was asked is kept for the test to check.
class kteModalAnswer {
 public:
  struct Seen {
    bool asked = false;
    QString title;
    QString text;
  };

  // The next modal widget of any kind.
  static std::shared_ptr<Seen> next(std::function<void(QWidget*)> answer);
  // The next message box, answered with button.
  static std::shared_ptr<Seen> nextMessageBox(QMessageBox::StandardButton button);
};

#endif
