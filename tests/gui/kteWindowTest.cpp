#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <memory>

#include "kteApp.h"
#include "kteGuiPrint.h"
#include "kteHlpDlg.h"
#include "kteLogView.h"
#include "kteModalAnswer.h"
#include "kteSettings.h"
#include "kteSynchroniser.h"
#include "kteTableItem.h"
#include "kteTestCaster.h"
#include "kteTestEnv.h"
#include "kteWindow.h"

namespace {

// Settings the window should load must be stored before make(), because the tests expect the
// widgets to hold them as soon as the window exists.
void store(const QString& key, const QVariant& value) { kteSettings().setValue(key, value); }
QVariant stored(const QString& key) { return kteSettings().value(key); }

// Looks up the four main actions once, by object name, and sums up their enabled state in a short
// string. They belong to the window, so an Actions object must not be used after its window is
// gone.
struct Actions {
  QAction* add;
  QAction* del;
  QAction* start;
  QAction* stop;
  explicit Actions(const kteWindow& w)
      : add(w.findChild<QAction*>("actAddMountPoints")),
        del(w.findChild<QAction*>("actDeleteMountPoints")),
        start(w.findChild<QAction*>("actGetData")),
        stop(w.findChild<QAction*>("actStop")) {}
  // "+" enabled, "-" disabled, in the order Add, Delete, Start, Stop.
  std::string states() const {
    std::string s;
    for (QAction* a : {add, del, start, stop}) {
      s += a->isEnabled() ? '+' : '-';
    }
    return s;
  }
};

// Reads one column from top to bottom. A cell without an item counts as an empty text, so the
// result has one entry per row.
QStringList column(const QTableWidget* table, int col) {
  QStringList texts;
  for (int row = 0; row < table->rowCount(); ++row) {
    texts.append(table->item(row, col) ? table->item(row, col)->text() : QString());
  }
  return texts;
}

bool editable(const QTableWidgetItem* item) { return item->flags() & Qt::ItemIsEditable; }

// Holds the application for the length of one test. The window from make() is a local of the test
// body, so it is destroyed before the application, as Qt widgets require.
class Window : public ::testing::Test {
 protected:
  std::unique_ptr<kteWindow> make() {
    auto w = std::make_unique<kteWindow>(app);
    w->show();
    return w;
  }
  kteApp app{true};
};

TEST_F(Window, ShowsItsTitleWidgetsAndToolbarAsLaidOut) {
  auto w = make();
  EXPECT_EQ(w->windowTitle(), "ZAV Ntrip Client (KTE), Version 1.4");
  const int ww = QFontMetrics(w->font()).horizontalAdvance('w');

  const QTableWidget* table = w->mountPointTable();
  ASSERT_EQ(table->columnCount(), 10);
  QStringList labels;
  for (int c = 0; c < 10; ++c) {
    labels << table->horizontalHeaderItem(c)->text();
  }
  EXPECT_EQ(labels.join(','), "account,mountpoint,decoder,lat,long,nmea,bytes,records,latency,state");
  EXPECT_TRUE(table->isColumnHidden(0));
  EXPECT_EQ(table->columnWidth(1), 20 * ww);
  // At the default size the state shows whole: the longest short state and a pause of minutes.
  const int stateRoom = table->columnWidth(9);
  EXPECT_GE(stateRoom, QFontMetrics(table->font()).horizontalAdvance("waiting 256 s") + 8)
      << "state column " << stateRoom << " px of a " << table->viewport()->width() << " px table";

  auto* toolBar = w->findChild<QToolBar*>();
  ASSERT_NE(toolBar, nullptr);
  EXPECT_EQ(w->toolBarArea(toolBar), Qt::BottomToolBarArea);
  EXPECT_FALSE(toolBar->isMovable());
  QStringList texts;
  for (QAction* a : toolBar->actions()) {
    texts << (a->text().isEmpty() ? "|" : a->text());
  }
  EXPECT_EQ(texts.join(','), "Add &Mountpoints,&Delete Mountpoints,Sta&rt,Sto&p,|,Help=Shift+F1");

  // Every option field explains itself, starting with the sentence the user looks for.
  EXPECT_TRUE(w->findChild<QLineEdit*>("proxyHost")
                  ->whatsThis()
                  .contains("You may want to run KTE in a Local Area Network (LAN)."));
  EXPECT_TRUE(w->findChild<QComboBox*>("rnxIntr")->whatsThis().contains("default is \"15 min\""));
  EXPECT_TRUE(w->logView()->whatsThis().startsWith("KTE comments its activities in the 'Log' section."));
  EXPECT_TRUE(w->findChild<QSpinBox*>("ggaInterval")->whatsThis().contains("default is 10 seconds"));
  EXPECT_TRUE(w->findChild<QLineEdit*>("tlsCaFile")->whatsThis().contains("PEM certificates"));
}

// The two settings that had no widget have one, loaded and saved like the others; a file that
// never had them keeps its bytes when they are left as they were.
TEST_F(Window, GgaIntervalAndTlsCaFileHaveWidgets) {
  {
    auto w = make();
    EXPECT_EQ(w->findChild<QSpinBox*>("ggaInterval")->value(), 10);
    EXPECT_TRUE(w->findChild<QLineEdit*>("tlsCaFile")->text().isEmpty());
    w->findChild<QAction*>("actSaveOpt")->trigger();
    EXPECT_FALSE(stored("ggaInterval").isValid());
    EXPECT_FALSE(stored("tlsCaFile").isValid());
  }
  store("ggaInterval", 30);
  store("tlsCaFile", "${HOME}/caster.pem");
  auto w = make();
  EXPECT_EQ(w->findChild<QSpinBox*>("ggaInterval")->value(), 30);
  EXPECT_EQ(w->findChild<QLineEdit*>("tlsCaFile")->text(), "${HOME}/caster.pem");
  w->findChild<QSpinBox*>("ggaInterval")->setValue(0);
  w->findChild<QLineEdit*>("tlsCaFile")->setText("/etc/kte/ca.pem");
  w->findChild<QAction*>("actSaveOpt")->trigger();
  EXPECT_EQ(stored("ggaInterval").toInt(), 0);
  EXPECT_EQ(stored("tlsCaFile").toString(), "/etc/kte/ca.pem");
}

// What a setting's widget shows, and an edit made in it as the user would, whatever its kind.
QString shown(QWidget* widget) {
  if (auto* spin = qobject_cast<QSpinBox*>(widget)) {
    return QString::number(spin->value());
  }
  if (auto* box = qobject_cast<QCheckBox*>(widget)) {
    return box->isChecked() ? "on" : "off";
  }
  return qobject_cast<QLineEdit*>(widget)->text();
}

void edit(QWidget* widget, const QString& typed) {
  if (auto* box = qobject_cast<QCheckBox*>(widget)) {
    box->click();
    return;
  }
  auto* line = qobject_cast<QLineEdit*>(widget);
  auto* spin = qobject_cast<QSpinBox*>(widget);
  if (spin) {
    line = spin->findChild<QLineEdit*>();
  }
  line->selectAll();
  QTest::keyClicks(line, typed);
  if (spin) {
    spin->interpretText();
  }
}

// The settings of the status endpoint, the ephemerides, the synchronised systems and the start's
// pace each have a widget named after its key that explains itself, shows the stored value and
// saves the one typed; left alone, none of them reaches a file that lacks it.
TEST_F(Window, StatusEphemerisSystemsAndStartRateHaveWidgets) {
  struct Case {
    const char* key;
    const char* help;  // a phrase of its What's This
    const char* shownWhenAbsent;
    QVariant storedValue;
    const char* shownWhenStored;
    const char* typed;
    const char* saved;
  };
  const Case cases[] = {
      {"statusPort", "\"/metrics\"", "0", 8090, "8090", "9100", "9100"},
      {"statusBind", "0.0.0.0 every network interface", "127.0.0.1", "0.0.0.0", "0.0.0.0", "10.1.2.3", "10.1.2.3"},
      {"statusInterval", "the default is 15 minutes", "15", 5, "5", "0", "0"},
      {"syncSystems", "G GPS, R GLONASS, E Galileo, J QZSS, C BeiDou, S SBAS", "GR", "G", "G", "grec", "GREC"},
      {"startRate", "starts 20 a second", "0", 50, "50", "5", "5"},
      {"rnxNavMerged", "ephemerides of every stream together", "off", "true", "on", "", "0"},
      {"ephPort", "RTCM 3 frame", "0", 2102, "2102", "0", "0"},
      {"ephBind", "127.0.0.1 (default)", "127.0.0.1", "::1", "::1", "192.168.0.7", "192.168.0.7"},
  };
  {
    auto w = make();
    w->findChild<QAction*>("actSaveOpt")->trigger();
    for (const Case& c : cases) {
      auto* widget = w->findChild<QWidget*>(c.key);
      ASSERT_NE(widget, nullptr) << c.key;
      EXPECT_TRUE(widget->whatsThis().contains(c.help)) << c.key;
      EXPECT_EQ(shown(widget), c.shownWhenAbsent) << c.key;
      EXPECT_FALSE(stored(c.key).isValid()) << c.key;
    }
  }
  for (const Case& c : cases) {
    store(c.key, c.storedValue);
  }
  auto w = make();
  auto* options = w->findChild<QScrollArea*>("options");
  for (const Case& c : cases) {
    auto* widget = w->findChild<QWidget*>(c.key);
    EXPECT_TRUE(options->isAncestorOf(widget)) << c.key;
    EXPECT_EQ(shown(widget), c.shownWhenStored) << c.key;
    edit(widget, c.typed);
  }
  w->findChild<QAction*>("actSaveOpt")->trigger();
  for (const Case& c : cases) {
    EXPECT_EQ(stored(c.key).toString(), c.saved) << c.key;
  }
}

// The systems' field takes each of the six letters once, in capitals.
TEST_F(Window, SyncSystemsTakesEachSystemLetterOnce) {
  auto w = make();
  auto* line = w->findChild<QLineEdit*>("syncSystems");
  for (auto [typed, kept] : {std::pair{"GRX", "GR"}, std::pair{"GG", "G"}, std::pair{"sjc", "SJC"},
                             std::pair{"GREJCS", "GREJCS"}, std::pair{"G1R", "GR"}}) {
    line->clear();
    QTest::keyClicks(line, typed);
    EXPECT_EQ(line->text().toStdString(), kept) << typed;
  }
}

// A file written by an earlier Save Options, without any key the window added since, is written
// back byte for byte when nothing was changed.
TEST_F(Window, SaveOptionsLeavesAFileWithoutTheNewerKeysAsItWas) {
  store("proxyHost", "proxy.lan");
  store("waitTime", 3);
  store("mountPoints", QStringList{"//u:p@h:2101/A RTCM_3.0 1 2 no"});
  make()->findChild<QAction*>("actSaveOpt")->trigger();
  QFile file(kteTestEnv::settingsFile());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray before = file.readAll();
  file.close();
  for (const char* key : {"statusPort", "statusBind", "statusInterval", "syncSystems", "startRate", "rnxNavMerged",
                          "ephPort", "ephBind", "ggaInterval", "tlsCaFile", "outBind", "rnxVersion"}) {
    EXPECT_FALSE(before.contains(QByteArray(key) + "=")) << key;
  }
  make()->findChild<QAction*>("actSaveOpt")->trigger();
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(), before.toStdString());
}

// At the default font everything fits a 1366 x 768 screen (less its title bar and a panel); with a
// font twice as large the window stays within the screen, and the options scroll while the
// streams, the log and the tool bar stay in view.
TEST_F(Window, FitsASmallScreenAndScrollsItsOptionsWithALargeFont) {
  {
    auto w = make();
    const QSize needed = w->minimumSizeHint().expandedTo(w->minimumSize());
    EXPECT_LE(needed.width(), 1366);
    EXPECT_LE(needed.height(), 768 - 64);
    const QSize room = w->screen()->availableGeometry().size();
    EXPECT_TRUE(room.expandedTo(w->size()) == room) << w->size().width() << "x" << w->size().height();
    // At its default size the options show whole, every page of them, beside the streams and the log.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    QCoreApplication::processEvents();
    auto* options = w->findChild<QScrollArea*>("options");
    EXPECT_EQ(options->verticalScrollBar()->maximum(), 0) << options->widget()->sizeHint().height();
  }
  QFont big = QApplication::font();
  big.setPointSizeF(big.pointSizeF() * 2);
  QApplication::setFont(big);
  auto w = make();
  const QSize room = w->screen()->availableGeometry().size();
  EXPECT_TRUE(room.expandedTo(w->size()) == room) << w->size().width() << "x" << w->size().height();
  auto* options = w->findChild<QScrollArea*>("options");
  ASSERT_NE(options, nullptr);
  ASSERT_TRUE(options->isAncestorOf(w->findChild<QLineEdit*>("rnxPath")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return options->verticalScrollBar()->maximum() > 0; }, 5000))
      << "the options scroll at a size the screen holds";
  EXPECT_TRUE(w->logView()->isVisible());
  EXPECT_GT(w->mountPointTable()->height(), 0);
  EXPECT_TRUE(w->findChild<QToolBar*>()->isVisible());
  // Given room, they no longer scroll.
  w->resize(w->width() * 2, 4000);
  EXPECT_TRUE(QTest::qWaitFor([&] { return options->verticalScrollBar()->maximum() == 0; }, 5000));
}

TEST_F(Window, LoadsEachOptionAndSavesItInItsStoredForm) {
  store("proxyHost", "proxy.lan");
  store("proxyPort", "8080");
  store("waitTime", 0);
  store("outFile", "${HOME}/sync.txt");
  store("outPort", "19xx");
  store("rnxPath", "/tmp/rnx");
  store("rnxScript", "/bin/up.sh");
  store("rnxIntr", "15 min");
  store("rnxSampl", "abc");
  store("rnxSkel", "SKL");
  store("rnxAppend", 2);
  store("logFile", "/tmp/kte.log");
  store("rnxVersion", "3.04");
  store("outBind", "127.0.0.1");
  auto w = make();
  EXPECT_EQ(w->findChild<QComboBox*>("rnxVersion")->currentText(), "3.04");

  EXPECT_EQ(w->findChild<QLineEdit*>("outBind")->text(), "127.0.0.1");
  EXPECT_TRUE(w->findChild<QLineEdit*>("outBind")->whatsThis().contains("Enter 127.0.0.1 to serve engines on"));
  EXPECT_EQ(w->findChild<QComboBox*>("rnxIntr")->currentIndex(), 4);
  EXPECT_EQ(w->findChild<QSpinBox*>("waitTime")->value(), 1);
  EXPECT_EQ(w->findChild<QSpinBox*>("rnxSampl")->value(), 0);
  EXPECT_EQ(w->findChild<QCheckBox*>("rnxAppend")->checkState(), Qt::Checked);
  EXPECT_EQ(w->findChild<QLineEdit*>("outPort")->text(), "19xx");

  w->findChild<QAction*>("actSaveOpt")->trigger();
  const std::pair<const char*, const char*> expected[] = {
      {"proxyHost", "proxy.lan"}, {"proxyPort", "8080"},   {"waitTime", "1"},           {"outFile", "${HOME}/sync.txt"},
      {"outPort", "19xx"},        {"rnxPath", "/tmp/rnx"}, {"rnxScript", "/bin/up.sh"}, {"rnxIntr", "15 min"},
      {"rnxSampl", "0"},          {"rnxSkel", "SKL"},      {"rnxAppend", "2"},          {"logFile", "/tmp/kte.log"},
      {"rnxVersion", "3.04"},     {"outBind", "127.0.0.1"}};
  for (const auto& [key, value] : expected) {
    EXPECT_EQ(stored(key).toString().toStdString(), value) << key;
  }
  EXPECT_TRUE(stored("mountPoints").toStringList().isEmpty());
}

// "20 min" is not among the choices and waitTime is not stored at all, yet both fields must end up
// with a usable value, and saving writes these replacements back.
TEST_F(Window, UnknownIntervalMissingWaitTimeAndUncheckedAppendFallBack) {
  store("rnxIntr", "20 min");
  store("rnxAppend", 0);
  auto w = make();
  EXPECT_EQ(w->findChild<QComboBox*>("rnxIntr")->currentText(), "1 min");
  EXPECT_EQ(w->findChild<QSpinBox*>("waitTime")->value(), 1);
  w->findChild<QAction*>("actSaveOpt")->trigger();
  EXPECT_EQ(stored("rnxIntr").toString(), "1 min");
  EXPECT_EQ(stored("waitTime").toString(), "1");
  EXPECT_EQ(stored("rnxAppend").toString(), "0");
  // Never chosen: neither key is added to the file, which keeps its bytes.
  EXPECT_FALSE(stored("rnxVersion").isValid());
  EXPECT_FALSE(stored("outBind").isValid());
}

TEST_F(Window, EntriesBecomeSortedRowsAndRowsBecomeEntriesAgain) {
  store("mountPoints", QStringList{
                           "//us%20er:pa%3Ass@caster.b:2101/WTZR0 RTCM_3.0 49.14 12.88 no",
                           "//caster.a:80/VRS1 RTCM_2.3 48.10 11.50 yes",
                           "//u:p@caster.a:80/Short RTCM_3.0 1.0",  // four fields: not shown, dropped
                           "//u@caster.b:2101/Wa RTIGS  4.36 Yes",  // empty latitude
                       });
  auto w = make();
  const QTableWidget* t = w->mountPointTable();
  ASSERT_EQ(t->rowCount(), 3);
  // Plain case-sensitive order: upper-case "T" sorts before lower-case "a".
  EXPECT_EQ(column(t, 1), (QStringList{"caster.a:80/VRS1", "caster.b:2101/WTZR0", "caster.b:2101/Wa"}));
  EXPECT_EQ(column(t, 0), (QStringList{"", "us%20er:pa%3Ass", "u"}));
  EXPECT_EQ(column(t, 3), (QStringList{"48.10", "49.14", ""}));
  EXPECT_EQ(column(t, 6), (QStringList{"0 B", "0 B", "0 B"}));

  // lat and long are editable only where nmea is exactly "yes".
  EXPECT_TRUE(editable(t->item(0, 3)));
  EXPECT_TRUE(editable(t->item(0, 4)));
  EXPECT_FALSE(editable(t->item(1, 3)));
  EXPECT_FALSE(editable(t->item(2, 4)));  // "Yes" is not "yes"
  for (int col : {0, 1, 5, 6}) {
    EXPECT_FALSE(editable(t->item(0, col))) << col;
  }
  EXPECT_TRUE(editable(t->item(1, 2)));

  w->findChild<QAction*>("actSaveOpt")->trigger();
  EXPECT_EQ(stored("mountPoints").toStringList(), (QStringList{
                                                      "//caster.a:80/VRS1 RTCM_2.3 48.10 11.50 yes",
                                                      "//us%20er:pa%3Ass@caster.b:2101/WTZR0 RTCM_3.0 49.14 12.88 no",
                                                      "//u@caster.b:2101/Wa RTIGS  4.36 Yes",
                                                  }));
}

TEST_F(Window, EditedCellsWithBlanksAreCleanedAndTheLogSaysSo) {
  store("mountPoints", QStringList{"//h:1/VRS1 RTCM_3.0 48.1 11.5 yes"});
  auto w = make();
  QTableWidget* t = w->mountPointTable();
  // Changing a cell's text makes the window clean it at once, which is why the result is checked
  // without waiting. Outer blanks are dropped and an inner one becomes "_" in the decoder, while a
  // latitude just loses its blanks. A blank left in would split the saved entry into one field too
  // many.
  t->item(0, 2)->setText(" RTCM 3 ");
  t->item(0, 3)->setText("48. 25");
  EXPECT_EQ(t->item(0, 2)->text(), "RTCM_3");
  EXPECT_EQ(t->item(0, 3)->text(), "48.25");
  // The log view takes lines with a delay, so its text is complete only when no lines are pending.
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->logView()->pendingLines() == 0; }, 10000));
  const QString log = w->logView()->toPlainText();
  EXPECT_TRUE(log.contains("h:1/VRS1: decoder: blanks replaced by \"_\"")) << log.toStdString();
  EXPECT_TRUE(log.contains("h:1/VRS1: lat: blanks removed")) << log.toStdString();
  w->findChild<QAction*>("actSaveOpt")->trigger();
  EXPECT_EQ(stored("mountPoints").toStringList(), QStringList{"//h:1/VRS1 RTCM_3 48.25 11.5 yes"});
}

// Whole lines: the latest kteLogView::maxLines of them, each with the local date and time in
// front, none cut in the middle.
TEST_F(Window, LogViewKeepsTheLatestWholeLinesUpToItsLimit) {
  auto w = make();
  const int limit = kteLogView::maxLines;
  ASSERT_EQ(w->logView()->maximumBlockCount(), limit);
  // 250 more lines than the view keeps, so the oldest 250 have to go.
  const int total = limit + 250;
  for (int i = 0; i < total; ++i) {
    // The number is padded to five digits, which the pattern below asks for; together with the
    // dots at the end and the anchors, it makes a line cut at either side fail to match.
    w->slotMessage(QByteArray("message number ") + QByteArray::number(i).rightJustified(5, '0') + " ............");
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->logView()->pendingLines() == 0; }, 10000));
  const QStringList lines = w->logView()->toPlainText().split('\n');
  ASSERT_EQ(lines.size(), limit);
  const QRegularExpression line("^\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d message number (\\d{5}) \\.{12}$");
  for (int i = 0; i < lines.size(); ++i) {
    const QRegularExpressionMatch m = line.match(lines[i]);
    ASSERT_TRUE(m.hasMatch()) << i << ": " << lines[i].toStdString();
    ASSERT_EQ(m.captured(1).toInt(), total - limit + i) << "in order, oldest dropped";
  }
}

// Messages as stream threads send them: queued from another thread, ten thousand in a burst.
// The view takes them in a few appends rather than one per line, keeps every last one of them,
// and the window's timers keep firing meanwhile.
TEST_F(Window, ALogFloodIsTakenInBatchesWithoutHoldingUpTheWindow) {
  auto w = make();
  int appends = 0;
  // Counts changes of the document rather than lines. The limit below is 10000 / 20 = 500 changes,
  // so on average more than twenty lines must go in with each one.
  QObject::connect(w->logView()->document(), &QTextDocument::contentsChange, [&appends] { ++appends; });
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(5);

  constexpr int flood = 10000;
  std::unique_ptr<QThread> sender(QThread::create([&w] {
    for (int i = 0; i < flood; ++i) {
      // A queued call copies its argument and runs the slot in the window's thread, so the sender
      // never touches a widget itself.
      QMetaObject::invokeMethod(w.get(), "slotMessage", Qt::QueuedConnection,
                                Q_ARG(QByteArray, "STAT0: flood line " + QByteArray::number(i)));
    }
  }));
  sender->start();
  // Calls queued by one thread arrive in the order they were sent, so once number 9999 stands at
  // the end the others have been handled too.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return w->logView()->toPlainText().endsWith("STAT0: flood line " + QString::number(flood - 1)); }, 60000));
  // The thread must have ended before its QThread object is destroyed, and its function uses the
  // window through a reference.
  sender->wait();
  EXPECT_GT(ticks, 0);
  EXPECT_LT(appends, flood / 20) << "one document change per batch, not per line";
  const QString text = w->logView()->toPlainText();
  for (int i : {0, 1, 4999, 9998}) {
    EXPECT_TRUE(text.contains("STAT0: flood line " + QString::number(i) + "\n")) << i;
  }
}

TEST_F(Window, ActionsFollowStartEndOfAllStreamsAndStop) {
  // A caster that accepts every stream; its format names no decoder, so each stream gives up
  // for good at its first connection and the end of all streams comes by itself.
  kteTestCaster caster;
  caster.setDefaultReply(kteTestCasterReply::answer("ICY 200 OK\r\n", false));
  store("mountPoints", QStringList{caster.entry("M1", "NONE"), caster.entry("M2", "NONE")});
  auto w = make();
  Actions act(*w);
  EXPECT_EQ(act.states(), "+-+-");

  act.start->trigger();
  EXPECT_EQ(act.states(), "---+");
  QPointer<const kteSynchroniser> first(w->synchroniser());
  ASSERT_FALSE(first.isNull());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return w->logView()->toPlainText().contains("Every stream ended for good; press Start to try again"); },
      30000));
  EXPECT_EQ(w->streamsHandedOver(), 2);
  EXPECT_TRUE(w->logView()->toPlainText().contains("M1: Unknown data format NONE"));
  EXPECT_EQ(act.states(), "+-++");  // Stop stays enabled
  EXPECT_TRUE(w->logView()->toPlainText().contains("============ Start KTE ============"));

  // The next Start does away with the ended synchroniser before it makes its own.
  act.start->trigger();
  EXPECT_TRUE(first.isNull());
  EXPECT_NE(w->synchroniser(), nullptr);
  EXPECT_EQ(act.states(), "---+");

  auto no = kteModalAnswer::nextMessageBox(QMessageBox::No);
  act.stop->trigger();
  EXPECT_TRUE(no->asked);
  EXPECT_EQ(no->title, "Stop");
  EXPECT_EQ(no->text, "Stop retrieving data?");
  EXPECT_NE(w->synchroniser(), nullptr);
  EXPECT_EQ(act.states(), "---+");

  auto yes = kteModalAnswer::nextMessageBox(QMessageBox::Yes);
  act.stop->trigger();
  EXPECT_TRUE(yes->asked);
  EXPECT_EQ(w->synchroniser(), nullptr);
  EXPECT_EQ(act.states(), "+-+-");
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return w->logView()->toPlainText().endsWith("Stop: every stream stopped by the user"); }, 5000))
      << w->logView()->toPlainText().right(300).toStdString();
}

TEST_F(Window, DeleteFollowsTheSelectionAndTheLastRowTakesStartAlong) {
  store("mountPoints", QStringList{"//h:1/A RTCM_3 1 2 no", "//h:1/B RTCM_3 1 2 no", "//h:1/C RTCM_3 1 2 no"});
  auto w = make();
  Actions act(*w);
  QTableWidget* t = w->mountPointTable();
  t->selectRow(0);
  EXPECT_EQ(act.states(), "+++-");
  t->setSelectionMode(QAbstractItemView::MultiSelection);  // what Ctrl-click does
  t->selectRow(2);
  // Rows 0 and 2 go in one step. Once row 0 is removed, C has moved up to row 1, so a deletion
  // that worked with the old numbers from the top would miss it.
  act.del->trigger();
  EXPECT_EQ(column(t, 1), QStringList{"h:1/B"});
  // Deleting also clears the selection, which disables Delete, while the row that is left keeps
  // Start enabled.
  EXPECT_EQ(act.states(), "+-+-");
  t->selectRow(0);
  act.del->trigger();
  EXPECT_EQ(t->rowCount(), 0);
  EXPECT_EQ(act.states(), "+---");

  // New entries from the dialog are sorted in and make Start possible again.
  auto* delivered = new QStringList{"//h:1/Z RTCM_3 1 2 no", "//h:1/D RTCM_3 1 2 no"};
  // The slot is called by name, so a misspelt name or a different argument type would show only at
  // run time, here by the rows not appearing. The list is handed over by pointer and not used
  // again in this test.
  QMetaObject::invokeMethod(w.get(), "slotNewMountPoints", Q_ARG(QStringList*, delivered));
  EXPECT_EQ(column(t, 1), (QStringList{"h:1/D", "h:1/Z"}));
  EXPECT_EQ(act.states(), "+-+-");
}

TEST_F(Window, EmptyStoredListLeavesStartDisabledAndAnEmptyDeliveryChangesNothing) {
  auto w = make();
  Actions act(*w);
  EXPECT_EQ(act.states(), "+---");
  QMetaObject::invokeMethod(w.get(), "slotNewMountPoints", Q_ARG(QStringList*, new QStringList));
  EXPECT_EQ(act.states(), "+---");
}

TEST_F(Window, ManyStreamsStartInTheBackgroundATenthOfASecondApartAndStopAtOnce) {
  QStringList entries;
  for (int i = 0; i < 300; ++i) {
    // Port 1 on loopback: nobody listens, so every stream keeps trying to connect.
    entries << QString("//u:p@127.0.0.1:1/M%1 RTCM_3.0 1 2 no").arg(i, 3, 10, QChar('0'));
  }
  store("mountPoints", entries);
  auto w = make();
  Actions act(*w);

  QElapsedTimer clock;
  clock.start();
  act.start->trigger();
  // Start returns at once; the window keeps handling events while streams are being started.
  EXPECT_LT(clock.elapsed(), 2000);
  EXPECT_TRUE(w->isStarting());
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(20);
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->streamsHandedOver() >= 3; }, 10000));
  EXPECT_GE(ticks, 3);
  EXPECT_TRUE(w->isStarting());
  EXPECT_LT(w->streamsHandedOver(), 100);  // not all at once

  auto yes = kteModalAnswer::nextMessageBox(QMessageBox::Yes);
  clock.restart();
  act.stop->trigger();
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_FALSE(w->isStarting());
  EXPECT_EQ(w->synchroniser(), nullptr);
  const int handed = w->streamsHandedOver();
  QTest::qWait(300);
  EXPECT_EQ(w->streamsHandedOver(), handed);  // nothing starts after Stop
  EXPECT_EQ(act.states(), "+-+-");
}

TEST_F(Window, CloseAsksToSaveAndCancelKeepsTheWindowOpen) {
  auto w = make();
  w->findChild<QLineEdit*>("proxyHost")->setText("proxy.lan");

  auto cancel = kteModalAnswer::nextMessageBox(QMessageBox::Cancel);
  EXPECT_FALSE(w->close());
  EXPECT_EQ(cancel->title, "Close");
  EXPECT_EQ(cancel->text, "Save Options?");
  EXPECT_TRUE(w->isVisible());
  // Cancel must not write anything: the key was never stored, so its mere presence would show a
  // save.
  EXPECT_FALSE(kteSettings().contains("proxyHost"));

  auto no = kteModalAnswer::nextMessageBox(QMessageBox::No);
  EXPECT_TRUE(w->close());
  EXPECT_FALSE(kteSettings().contains("proxyHost"));

  // Closing only hides the window, which the test still owns, so it can be shown again with the
  // unsaved proxy text still in its field.
  w->show();
  auto yes = kteModalAnswer::nextMessageBox(QMessageBox::Yes);
  EXPECT_TRUE(w->close());
  EXPECT_EQ(stored("proxyHost").toString(), "proxy.lan");
}

TEST_F(Window, ChangedProxyIsStoredOnlyWhenTheUserAgrees) {
  store("proxyHost", "old.lan");
  store("proxyPort", "3128");
  auto w = make();
  w->findChild<QLineEdit*>("proxyPort")->setText("8080");
  // No has to come first: it leaves 3128 in the settings, so the field's 8080 still differs and
  // the question is asked again in the second round. After a Yes, both would be equal.
  for (auto [answer, expected] : {std::pair{QMessageBox::No, "3128"}, std::pair{QMessageBox::Yes, "8080"}}) {
    // After the question the dialog comes up; it is closed unchanged.
    auto dialog = std::make_shared<std::shared_ptr<kteModalAnswer::Seen>>();
    // The dialog opens only after the question is closed, so its handler is registered from within
    // the first one. The outer shared pointer carries that second result out to the test. A
    // structured binding is copied by name into the lambda, as plain capture of it is not allowed
    // before C++20.
    auto question = kteModalAnswer::next([answer = answer, dialog](QWidget* box) {
      qobject_cast<QMessageBox*>(box)->button(answer)->click();
      *dialog = kteModalAnswer::next([](QWidget* d) { d->close(); });
    });
    w->findChild<QAction*>("actAddMountPoints")->trigger();
    EXPECT_EQ(question->title, "Question");
    EXPECT_EQ(question->text, "Proxy options changed. Use the new ones?");
    // The outer pointer is filled only if the question really came up, so it is checked before it
    // is followed.
    ASSERT_TRUE(*dialog && (*dialog)->asked);
    EXPECT_EQ((*dialog)->title, "Add Mountpoints");
    EXPECT_EQ(stored("proxyPort").toString(), expected);
  }
}

TEST_F(Window, FontChoiceIsStoredAndResizesTheWindow) {
  auto w = make();
  QFont chosen = w->font();
  chosen.setPointSize(chosen.pointSize() + 3);
  // Runs while the font dialog is open and accepts it with a font three points larger, so the
  // choice is sure to differ from the current one.
  auto seen = kteModalAnswer::next([chosen](QWidget* d) {
    auto* dlg = qobject_cast<QFontDialog*>(d);
    ASSERT_NE(dlg, nullptr);
    dlg->setCurrentFont(chosen);
    dlg->accept();
  });
  w->findChild<QAction*>("actFontSel")->trigger();
  ASSERT_TRUE(seen->asked);
  const QString font = stored("font").toString();
  EXPECT_FALSE(font.isEmpty());
  // Measured after the choice with the application's font, since the new window size is reckoned
  // in letters of the chosen font.
  const int ww = QFontMetrics(QApplication::font()).horizontalAdvance('w');
  const QSize room = w->screen()->availableGeometry().size();
  // 60 x 80 letters wide and high where the screen has room for it, else as much as it has.
  const QSize wanted(60 * ww, 80 * ww);
  EXPECT_TRUE(room.expandedTo(w->size()) == room) << "never larger than the screen";
  // With letters 10 pixels wide the window should be 600 x 800. In a room 768 high the height
  // cannot be reached, and then anything above 668 will do, which leaves space for the window
  // frame.
  EXPECT_TRUE(w->size().width() == wanted.width() || w->size().width() > room.width() - 100);
  EXPECT_TRUE(w->size().height() == wanted.height() || w->size().height() > room.height() - 100);
  // The minimum may be at most 60 by 40 letters, so the user can still make the window half as
  // high as it was set.
  EXPECT_TRUE(w->minimumSize().expandedTo(QSize(60 * ww, 40 * ww)) == QSize(60 * ww, 40 * ww));
}

TEST_F(Window, HelpContentsOpensAnotherHelpWindowEachTimeAndAboutIsModal) {
  auto w = make();
  w->findChild<QAction*>("actHelp")->trigger();
  w->findChild<QAction*>("actHelp")->trigger();
  const QList<kteHlpDlg*> helps = w->findChildren<kteHlpDlg*>();
  ASSERT_EQ(helps.size(), 2);
  EXPECT_TRUE(helps[0]->isVisible() && helps[1]->isVisible());
  EXPECT_NE(helps[0]->browser(), helps[1]->browser());

  QString aboutText;
  QString aboutTitle;
  auto seen = kteModalAnswer::next([&aboutText, &aboutTitle](QWidget* d) {
    for (QLabel* label : d->findChildren<QLabel*>()) {
      aboutText += label->text();
    }
    aboutText += d->findChild<QTextBrowser*>()->toPlainText();
    aboutTitle = d->windowTitle();
    // Closed by its own button, as a person would.
    auto* buttons = d->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    ASSERT_NE(buttons->button(QDialogButtonBox::Close), nullptr);
    buttons->button(QDialogButtonBox::Close)->click();
  });
  w->findChild<QAction*>("actAbout")->trigger();
  ASSERT_TRUE(seen->asked);
  EXPECT_TRUE(aboutText.contains("ZAV NTRIP Client (KTE), Version 1.4"));
  EXPECT_TRUE(aboutText.contains("provided as it is"));
  EXPECT_EQ(aboutTitle, "About KTE");
  EXPECT_EQ(w->findChild<QDialog*>("aboutDialog"), nullptr);  // gone with its modal run
}

// The sixth field (the caster protocol) stays with its row and comes back into the entry, also
// one the program does not know; a field a double blank moved there is dropped as it always was.
TEST_F(Window, RowsKeepTheirEntrysCasterProtocol) {
  // In the ODD entry the double blank makes an empty longitude, moves 8.66 to nmea and "no" to the
  // sixth field. "no" is not kept there, whereas the mistyped "ntrip2+TSL" is, so the user's entry
  // is not altered silently.
  store("mountPoints", QStringList{
                           "//u:p@caster.a:443/TLS0 RTCM_3.0 50.09 8.66 yes ntrip2+tls",
                           "//caster.a:2101/V1 RTCM_3.0 50.09 8.66 no ntrip1",
                           "//caster.a:2101/ODD RTCM_3.0 50  8.66 no",
                           "//caster.a:2101/TYPO RTCM_3.0 50 8 no ntrip2+TSL",
                       });
  auto w = make();
  ASSERT_EQ(w->mountPointTable()->rowCount(), 4);
  w->findChild<QAction*>("actSaveOpt")->trigger();
  // Rows are sorted as text, so port 2101 comes before 443 because "2" sorts before "4".
  EXPECT_EQ(stored("mountPoints").toStringList(), (QStringList{
                                                      "//caster.a:2101/ODD RTCM_3.0 50  8.66",
                                                      "//caster.a:2101/TYPO RTCM_3.0 50 8 no ntrip2+TSL",
                                                      "//caster.a:2101/V1 RTCM_3.0 50.09 8.66 no ntrip1",
                                                      "//u:p@caster.a:443/TLS0 RTCM_3.0 50.09 8.66 yes ntrip2+tls",
                                                  }));
}

}  // namespace
