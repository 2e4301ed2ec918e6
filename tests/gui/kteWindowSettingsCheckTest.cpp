// Start in the window checks the settings first: every problem is named in the log, a value that
// refuses the start leaves everything as it was, the others start as always.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <memory>

#include "kteApp.h"
#include "kteInstanceLock.h"
#include "kteLogView.h"
#include "kteModalAnswer.h"
#include "kteOptions.h"
#include "kteSettings.h"
#include "kteWindow.h"

namespace {

void store(const QString& key, const QVariant& value) { kteSettings().setValue(key, value); }

TEST(WindowSettingsCheck, StartNamesTheProblemsAndARefusedValueStartsNothing) {
  kteApp app(true);
  // Port 1 on loopback: nobody listens, the stream would keep trying.
  store("mountPoints", QStringList{"//u:s3cret@127.0.0.1:1/M0 RTCM_3.0 1 2 no"});
  store("proxyPort", "abc");
  store("outPort", "99999");
  auto w = std::make_unique<kteWindow>(app);
  w->show();
  QAction* start = w->findChild<QAction*>("actGetData");
  QAction* stop = w->findChild<QAction*>("actStop");

  // The refusal is said in a message box as well as in the log.
  auto refused = kteModalAnswer::nextMessageBox(QMessageBox::Ok);
  start->trigger();
  ASSERT_TRUE(refused->asked);
  EXPECT_EQ(refused->title, "Start refused");
  EXPECT_TRUE(refused->text.contains("outPort &quot;99999&quot;: not a port (1 to 65535)"))
      << refused->text.toStdString();
  EXPECT_FALSE(refused->text.contains("proxyPort")) << "only what refuses the start";
  w->logView()->flush();
  QString log = w->logView()->toPlainText();
  EXPECT_TRUE(log.contains("Settings: outPort \"99999\": not a port (1 to 65535) - refuses to start"))
      << log.toStdString();
  EXPECT_FALSE(log.contains("Start KTE")) << log.toStdString();
  EXPECT_EQ(w->synchroniser(), nullptr);
  EXPECT_TRUE(start->isEnabled());
  EXPECT_FALSE(stop->isEnabled());

  // Fixed in the window, the next Start runs; the unused proxy port is named all the same.
  w->findChild<QLineEdit*>("outPort")->setText("");
  start->trigger();
  w->logView()->flush();
  log = w->logView()->toPlainText();
  EXPECT_TRUE(log.contains("Settings: proxyPort \"abc\": not a port (1 to 65535); unused without proxyHost"))
      << log.toStdString();
  EXPECT_TRUE(log.contains("Start KTE"));
  EXPECT_NE(w->synchroniser(), nullptr);
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_FALSE(log.contains("s3cret"));
}

// Outputs another instance holds refuse the Start before anything is opened: that instance's
// ASCII file and log keep their bytes, and the refusal says whose they are.
TEST(WindowSettingsCheck, OutputsHeldByAnotherInstanceRefuseTheStartAndStayUntouched) {
  QTemporaryDir dir;
  const QString out = dir.filePath("sync.txt");
  const QString logFile = dir.filePath("kte.log");
  for (const QString& path : {out, logFile}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("the other instance's bytes\n");
  }
  store("mountPoints", QStringList{"//u:p@127.0.0.1:1/M0 RTCM_3.0 1 2 no"});
  store("outFile", out);
  store("logFile", logFile);
  kteInstanceLock other;
  QByteArray why;
  ASSERT_TRUE(other.acquire(kteOptions::load(), why)) << why.constData();

  kteApp app(true);
  auto w = std::make_unique<kteWindow>(app);
  w->show();
  QAction* start = w->findChild<QAction*>("actGetData");
  auto refused = kteModalAnswer::nextMessageBox(QMessageBox::Ok);
  start->trigger();
  ASSERT_TRUE(refused->asked);
  EXPECT_EQ(refused->title, "Start refused");
  EXPECT_TRUE(refused->text.contains("in use by another instance")) << refused->text.toStdString();
  EXPECT_EQ(w->synchroniser(), nullptr);
  EXPECT_TRUE(start->isEnabled());
  for (const QString& path : {out, logFile}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "the other instance's bytes\n") << path.toStdString();
  }
}

}  // namespace
