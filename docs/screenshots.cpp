// Makes the README's pictures of the window, a stream's details and the mountpoint dialog, with the demo's streams
// running and a large source-table filtered. Not part of the suite:
//   cmake --build build --target kte_screenshots
//   xvfb-run -s "-screen 0 1366x768x24" build/tests/kte_screenshots docs
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "kteApp.h"
#include "kteDemoCaster.h"
#include "kteOptions.h"
#include "kteStreamDetails.h"
#include "kteTableDlg.h"
#include "kteTestCaster.h"
#include "kteWindow.h"

namespace {
// Builds the source-table from the record number alone, so each run gives the same 5000 records
// and pictures stay comparable. Record 1234, for example, becomes mountpoint ZST2341 with CMRx,
// NETC, AUT, latitude 49.00 and longitude 4.00.
QByteArray largeTable() {
  const char* countries[] = {"DEU", "BEL", "AUT", "FRA", "ITA", "USA", "JPN", "AUS"};
  const char* networks[] = {"NETA", "NETB", "NETC", "MISC"};
  // Each entry fills two fields of a record, the format and its message list, hence the semicolon
  // inside.
  const char* formats[] = {"RTCM 3.2;1004(1),1006(10),1012(1)", "RTCM 3.3;1077(1),1087(1),1230(5)",
                           "RTCM 2.3;1(1),3(10),18(1),19(1)", "RTIGS;200(1)", "CMRx;x"};
  QByteArray records;
  for (int i = 0; i < 5000; ++i) {
    // The last three digits of the number come first and the thousands digit last, which keeps all
    // the names distinct.
    const QByteArray n = QByteArray::number(i % 1000).rightJustified(3, '0');
    records += "STR;" + QByteArray("ABCDEFGHKLMNPRSTUWZ").mid(i % 19, 1) + "ST" + n + QByteArray::number(i / 1000) +
               ";Station " + n + ";" + formats[i % 5] + ";2;GPS+GLO;" + networks[i % 4] + ";" + countries[i % 8] + ";" +
               QByteArray::number(35 + i % 20) + ".00;" + QByteArray::number(i % 30) +
               ".00;0;0;Receiver;none;B;N;3600;\r\n";
  }
  return records;
}
}  // namespace

int main(int argc, char** argv) {
  // Settings go to a throwaway directory, so the user's own are neither read nor overwritten. The
  // variable has to be set before anything opens the settings.
  QTemporaryDir config;
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  QApplication toolkit(argc, argv);
  QCoreApplication::setOrganizationName("ZAV");
  QCoreApplication::setApplicationName("ZAV_NTRIP_Client");
  // The directory must already exist, as QPixmap::save does not create it.
  const QString out = argc > 1 ? argv[1] : "docs";
  QTemporaryDir outputs;

  kteDemoCaster caster;
  QFile rtcm3(":/demo/javad.rtcm3");
  QFile rtcm2(":/demo/testglo.rtcm2");
  rtcm3.open(QIODevice::ReadOnly);
  rtcm2.open(QIODevice::ReadOnly);
  caster.addStream({"DEM30", "Replay", "RTCM 3.0", "1004(1),1012(1)",
                    std::make_shared<kteDemoRecording>(kteDemoRecording::Format::rtcm3, rtcm3.readAll())});
  caster.addStream({"DEM20", "Replay", "RTCM 2.3", "18(1),19(1)",
                    std::make_shared<kteDemoRecording>(kteDemoRecording::Format::rtcm2, rtcm2.readAll())});
  // Listening comes before the port is read, because the mountpoint entries below need the port
  // number.
  caster.listen();
  const QString hostPort = "127.0.0.1:" + QString::number(caster.port());
  kteOptions options;
  options.waitTime = 2;
  options.rnxPath = outputs.path();
  options.rnxIntr = "15 min";
  options.rnxSkel = "SKL";
  options.outFile = outputs.path() + "/sync.txt";
  options.mountPoints =
      QStringList{"//" + hostPort + "/DEM30 RTCM_3.0 0.00 0.00 no", "//" + hostPort + "/DEM20 RTCM_2.3 0.00 0.00 no"};
  // The options object is not handed to the application or the window; the saved settings are what
  // carries these values to them.
  options.save({"waitTime", "rnxPath", "rnxIntr", "rnxSkel", "outFile", "mountPoints"});

  kteApp app(true);
  kteWindow window(app);
  window.show();
  window.findChild<QAction*>("actGetData")->trigger();
  // Waits with the event loop running, so that the window keeps updating while data arrive; a
  // plain sleep would freeze it.
  QTest::qWait(9000);
  window.grab().save(out + "/main-window.png");
  if (kteStreamDetails* details = window.showStreamDetails(0)) {
    QTest::qWait(600);
    details->grab().save(out + "/stream-details.png");
  }

  kteTestCaster big;
  big.setSourceTable(largeTable());
  kteTableDlg dlg(&window);
  dlg.resize(1100, 560);
  dlg.show();
  dlg.findChild<QLineEdit*>("casterHost")->setText(big.host());
  dlg.findChild<QLineEdit*>("casterPort")->setText(QString::number(big.port()));
  // The button is found by its visible label, so a new wording there must be repeated here.
  for (QPushButton* b : dlg.findChildren<QPushButton*>()) {
    if (b->text() == "Get table") {
      b->click();
    }
  }
  // Goes on as soon as the fetch ends, after 30 seconds at most. On a timeout the earlier pictures
  // are already saved.
  if (!QTest::qWaitFor([&dlg] { return !dlg.isFetching(); }, 30000)) {
    std::fprintf(stderr, "the source-table did not come\n");
    return 1;
  }
  // 375 of the 5000 records contain both words: every eighth is DEU, and three of the five formats
  // are RTCM.
  dlg.filterEdit()->setText("DEU RTCM");
  dlg.streamTable()->selectRow(0);
  QTest::qWait(300);
  dlg.grab().save(out + "/mountpoint-dialog.png");
  std::printf("%s/main-window.png %s/stream-details.png %s/mountpoint-dialog.png\n", qPrintable(out), qPrintable(out),
              qPrintable(out));
  return 0;
}
