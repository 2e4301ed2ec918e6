#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>

#include "kteApp.h"
#include "kteGuiPrint.h"
#include "kteModalAnswer.h"
#include "kteSettings.h"
#include "kteSourceTable.h"
#include "kteTableDlg.h"
#include "kteTableFetch.h"
#include "kteTestCaster.h"
#include "kteTestCertificate.h"
#include "kteWindow.h"

namespace {

// Records of 19 fields; the nmea field (11) is "1" for VRS01 only. FEW has fewer fields.
const QByteArray records =
    "STR;WTZR0;Wettzell;RTCM 3.0;1004(1),1012(1);2;GPS+GLO;ALPNET;DEU;49.14;12.88;0;0;Receiver;none;B;N;3600;\r\n"
    "STR;VRS01;Virtual;RTCM 2.3;18(1),19(1);2;GPS;NET;DEU;48.10;11.50;1;1;Software;none;B;N;2400;misc\r\n"
    "STR;BRUS0;Brussels;RTIGS;200(1);2;GPS;ALPNET;BEL;50.80;4.36;0;0;Receiver;none;B;N;4800;\r\n"
    "STR;FEW;Short;RTCM 3;1004(1)\r\n"
    "NET;ALPNET;Operator;B;N;http://net.example/;http://net.example/str;http://net.example/reg;none\r\n";

// The text has to match exactly; nullptr if no button has it.
QPushButton* button(const kteTableDlg& dlg, const QString& text) {
  for (QPushButton* b : dlg.findChildren<QPushButton*>()) {
    if (b->text() == text) {
      return b;
    }
  }
  return nullptr;
}

// Reads from the top row down, hidden rows included, so a comparison also checks the sort order. A
// cell without an item gives an empty string, which keeps one text per row.
QStringList column(const QTableWidget* table, int col) {
  QStringList texts;
  for (int row = 0; row < table->rowCount(); ++row) {
    texts.append(table->item(row, col) ? table->item(row, col)->text() : QString());
  }
  return texts;
}

// Hits "Get table" and lets the event loop run until the fetch has ended and what it shows (a
// warning box included) is done.
bool getTable(kteTableDlg& dlg) {
  // The click starts the fetch before it returns, so isFetching() is already true when the wait
  // begins. True means that the fetch ended within 30 s, not that it brought a table.
  button(dlg, "Get table")->click();
  return QTest::qWaitFor([&dlg] { return !dlg.isFetching(); }, 30000);
}

void setFields(kteTableDlg& dlg, const QString& host, quint16 port, const QString& user, const QString& password) {
  dlg.findChild<QLineEdit*>("casterHost")->setText(host);
  dlg.findChild<QLineEdit*>("casterPort")->setText(QString::number(port));
  dlg.findChild<QLineEdit*>("casterUser")->setText(user);
  dlg.findChild<QLineEdit*>("casterPassword")->setText(password);
}

TEST(MountpointDialog, ShowsTheStreamsOfTheSourceTableSortedWithTheirFields) {
  kteTestCaster caster;
  caster.setSourceTable(records);
  kteTableDlg dlg(nullptr);
  EXPECT_EQ(dlg.windowTitle(), "Add Mountpoints");
  EXPECT_EQ(dlg.findChild<QLineEdit*>("casterPassword")->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(button(dlg, "Get table")->isDefault());
  setFields(dlg, caster.host(), caster.port(), "", "");
  ASSERT_TRUE(getTable(dlg));

  const QTableWidget* t = dlg.streamTable();
  // The leading STR is not shown, so 19 fields make 18 columns and each field stands one column
  // further left: field 11, nmea, is column 10.
  ASSERT_EQ(t->columnCount(), 18);  // from the first STR record's 19 fields
  // Four of the five records are streams; the NET record makes no row.
  ASSERT_EQ(t->rowCount(), 4);
  QStringList labels;
  for (int c = 0; c < t->columnCount(); ++c) {
    labels << t->horizontalHeaderItem(c)->text();
  }
  EXPECT_EQ(labels.join(','),
            "mountpoint,identifier,format,format-details,carrier,system,network,country,latitude,longitude,nmea,"
            "solution,generator,compress.,authentic.,fee,bitrate,misc");
  EXPECT_EQ(column(t, 0), (QStringList{"BRUS0", "FEW", "VRS01", "WTZR0"}));
  // "1" is shown as yes and "0" as no, but FEW, which ends before this field, stays blank instead
  // of claiming no.
  EXPECT_EQ(column(t, 10), (QStringList{"no", "", "yes", "no"}));
  EXPECT_EQ(column(t, 17), (QStringList{"", "", "misc", ""}));  // no line end shown in the last field
  EXPECT_EQ(column(t, 2), (QStringList{"RTIGS", "RTCM 3", "RTCM 2.3", "RTCM 3.0"}));
  EXPECT_FALSE(t->item(0, 0)->flags() & Qt::ItemIsEditable);
  EXPECT_TRUE(t->isSortingEnabled());
  const int ww = QFontMetrics(dlg.font()).horizontalAdvance('w');
  EXPECT_EQ(t->columnWidth(3), 15 * ww);
  EXPECT_EQ(caster.connectionCount("/"), 1);
  EXPECT_EQ(dlg.statusLabel()->text(), "4 streams; the ones KTE decodes are shown in bold");
  // Decodable: RTIGS, RTCM 2.3 with 18/19, RTCM 3.0 with 1004/1012; FEW lists 1004 too.
  for (int row = 0; row < t->rowCount(); ++row) {
    EXPECT_TRUE(t->item(row, 0)->font().bold()) << row;
  }
}

TEST(MountpointDialog, OkTurnsTheSelectedRowsIntoEntriesInDisplayOrderAndStoresTheFields) {
  kteTestCaster caster;
  caster.setSourceTable(records);
  kteTableDlg dlg(nullptr);
  setFields(dlg, caster.host(), caster.port(), "my user", "pa:ss");
  ASSERT_TRUE(getTable(dlg));
  QTableWidget* t = dlg.streamTable();
  ASSERT_EQ(t->rowCount(), 4);
  // Chosen out of order, as Ctrl-clicks would.
  for (int row : {3, 0, 2}) {
    // Select without Clear adds to the rows already chosen. They are picked as 3, 0, 2, yet the
    // entries must come as 0, 2, 3: BRUS0, VRS01, WTZR0.
    t->selectionModel()->select(t->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  QSignalSpy delivered(&dlg, &kteTableDlg::newMountPoints);
  button(dlg, "OK")->click();
  ASSERT_EQ(delivered.size(), 1);
  // The signal carries a plain pointer to a list that its receiver has to delete; here the
  // unique_ptr does it.
  std::unique_ptr<QStringList> entries(delivered[0][0].value<QStringList*>());
  // The blank in the user and the colon in the password are percent-encoded, so that the one plain
  // colon left before the @ divides the two. arg() fills the lowest-numbered marker only, which is
  // %1, and so leaves %20 and %3A as they are.
  const QString url = QString("//my%20user:pa%3Ass@127.0.0.1:%1/").arg(caster.port());
  // Blanks separate the fields of an entry (address, format, latitude, longitude, nmea), which is
  // why "RTCM 2.3" has to become RTCM_2.3.
  EXPECT_EQ(*entries, (QStringList{url + "BRUS0 RTIGS 50.80 4.36 no", url + "VRS01 RTCM_2.3 48.10 11.50 yes",
                                   url + "WTZR0 RTCM_3.0 49.14 12.88 no"}));
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  kteSettings settings;
  EXPECT_EQ(settings.value("casterHost").toString(), "127.0.0.1");
  EXPECT_EQ(settings.value("casterPort").toString(), QString::number(caster.port()));
  EXPECT_EQ(settings.value("casterUser").toString(), "my user");
  // Settings keep the password as it was typed; the encoded form belongs to the entries.
  EXPECT_EQ(settings.value("casterPassword").toString(), "pa:ss");
}

TEST(MountpointDialog, WithoutAccountTheEntryHasNoUserPartAndWithoutSelectionTheListIsEmpty) {
  kteTestCaster caster;
  caster.setSourceTable(records);
  kteTableDlg dlg(nullptr);
  setFields(dlg, caster.host(), caster.port(), "", "");
  ASSERT_TRUE(getTable(dlg));
  dlg.streamTable()->selectRow(0);
  QSignalSpy delivered(&dlg, &kteTableDlg::newMountPoints);
  dlg.accept();
  std::unique_ptr<QStringList> entries(delivered[0][0].value<QStringList*>());
  EXPECT_EQ(*entries, QStringList{QString("//127.0.0.1:%1/BRUS0 RTIGS 50.80 4.36 no").arg(caster.port())});

  // Accepting without any fetch still emits the signal once, with an empty list and not a null
  // pointer, so the receiver can treat both cases alike.
  kteTableDlg untouched(nullptr);
  QSignalSpy none(&untouched, &kteTableDlg::newMountPoints);
  untouched.accept();
  ASSERT_EQ(none.size(), 1);
  std::unique_ptr<QStringList> empty(none[0][0].value<QStringList*>());
  EXPECT_TRUE(empty->isEmpty());
}

TEST(MountpointDialog, CancelLeavesTheStoredFieldsAsTheyWere) {
  // Stored before the dialog is made, because the dialog fills its fields from the settings on
  // construction.
  kteSettings().setValue("casterHost", "before.example");
  kteTableDlg dlg(nullptr);
  EXPECT_EQ(dlg.findChild<QLineEdit*>("casterHost")->text(), "before.example");
  dlg.findChild<QLineEdit*>("casterHost")->setText("after.example");
  QSignalSpy delivered(&dlg, &kteTableDlg::newMountPoints);
  button(dlg, "Cancel")->click();
  EXPECT_EQ(dlg.result(), QDialog::Rejected);
  EXPECT_TRUE(delivered.isEmpty());
  EXPECT_EQ(kteSettings().value("casterHost").toString(), "before.example");
}

// However it is closed, the next dialog opens at the size the last one had.
TEST(MountpointDialog, OpensAtTheSizeItWasClosedAt) {
  QSize first;
  {
    kteTableDlg dlg(nullptr);
    dlg.show();
    dlg.resize(dlg.width() + 123, dlg.height() + 45);
    first = dlg.size();
    button(dlg, "Cancel")->click();
  }
  kteTableDlg again(nullptr);
  EXPECT_EQ(again.size(), first);
  again.resize(first.width() + 10, first.height() + 10);
  again.show();
  again.close();  // the title bar's close: a reject as well
  EXPECT_EQ(kteSettings().value("mountDialogSize").toString(),
            QString("%1x%2").arg(first.width() + 10).arg(first.height() + 10));
}

// The cases share one dialog and one caster and run in order, each starting from what the last one
// left: the first stops the listening and the second has to resume it. The four rows of the good
// fetch at the start must outlast all five failures.
TEST(MountpointDialog, FailedFetchesNameTheirReasonAndKeepTheRows) {
  kteTestCaster caster;
  caster.setSourceTable(records);
  kteTableDlg dlg(nullptr);
  setFields(dlg, caster.host(), caster.port(), "", "");
  ASSERT_TRUE(getTable(dlg));
  ASSERT_EQ(dlg.streamTable()->rowCount(), 4);

  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* begins;    // the warning's text begins so
    const char* contains;  // and names the reason
  };
  const Case cases[] = {
      {"nobody listens", [&] { caster.stopListening(); }, "Cannot retrieve table of data: ", ""},
      {"no STR record",
       [&] {
         ASSERT_TRUE(caster.resumeListening());
         caster.setSourceTable("NET;ALPNET;Operator;B;N;a;b;c;d\r\n");
       },
       "Source-table holds n", ""},
      {"unauthorized", [&] { caster.setReply("/", kteTestCasterReply::answer("HTTP/1.0 401 Unauthorized\r\n\r\n")); },
       "Cannot retrieve table of data: ", "401 Unauthorized"},
      {"an error answer", [&] { caster.setReply("/", kteTestCasterReply::answer("ERROR - Bad Password\r\n")); },
       "Caster answer is not a source-table: ", "ERROR - Bad Password"},
      {"closed without a word", [&] { caster.setReply("/", kteTestCasterReply::answer("")); },
       "Cannot retrieve table of data: ", "closed"},
  };
  for (const Case& c : cases) {
    c.arrange();
    // Set up before the fetch, since the warning box blocks until it is answered and the watcher
    // must be polling by then.
    auto seen = kteModalAnswer::nextMessageBox(QMessageBox::Ok);
    ASSERT_TRUE(getTable(dlg)) << c.what;
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen->asked; }, 15000)) << c.what;
    EXPECT_EQ(seen->title, "KTE") << c.what;
    EXPECT_TRUE(seen->text.startsWith(c.begins)) << c.what << ": " << seen->text.toStdString();
    EXPECT_GT(seen->text.size(), qsizetype(std::strlen(c.begins))) << c.what << ": no reason after the colon";
    EXPECT_TRUE(seen->text.contains(c.contains)) << c.what << ": " << seen->text.toStdString();
    // The status line keeps saying it after the box is gone.
    EXPECT_EQ(dlg.statusLabel()->text(), seen->text) << c.what;
    EXPECT_EQ(column(dlg.streamTable(), 0), (QStringList{"BRUS0", "FEW", "VRS01", "WTZR0"})) << c.what;
  }
}

// A caster that accepts and then says nothing, and one that trickles its table without end: the
// window's event loop keeps running throughout, and Cancel ends the fetch while the dialog stays.
TEST(MountpointDialog, FetchRunsBesideTheEventLoopAndCancelEndsItAtOnce) {
  // Waits far longer than the test's bounds, so only the cancel can end the fetches.
  kteSourceTable::Limits slow;
  slow.timeOutMs = 120000;
  slow.maxReadMs = 120000;
  kteSourceTable::setLimits(slow);

  kteTestCasterReply trickle =
      kteTestCasterReply::stream("STR;TRCK0;T;RTCM 3.0;1004(1);2;GPS;N;DEU;1;2;0;0;R;none;N;N;1;\r\n", 16, 50, true);
  // With the head of a good source-table the fetch accepts the answer and goes on reading records,
  // instead of failing at the first line.
  trickle.head = "SOURCETABLE 200 OK\r\n\r\n";
  const struct {
    const char* what;
    kteTestCasterReply reply;
  } cases[] = {{"silent", kteTestCasterReply::silence()}, {"trickling", trickle}};

  for (const auto& c : cases) {
    kteTestCaster caster;
    caster.setReply("/", c.reply);
    kteTableDlg dlg(nullptr);
    dlg.show();
    setFields(dlg, caster.host(), caster.port(), "", "");

    int ticks = 0;
    QTimer timer;
    // Counts how often the GUI thread gets to its event loop. The 20 ticks asked for below take
    // about 0.2 s at 10 ms each; a fetch that blocked this thread would hold the count still.
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(10);
    button(dlg, "Get table")->click();
    // The click returned with the fetch under way: the dialog says so and offers no second one.
    ASSERT_TRUE(dlg.isFetching()) << c.what;
    EXPECT_TRUE(dlg.findChild<QProgressBar*>("busy")->isVisible()) << c.what;
    EXPECT_TRUE(dlg.statusLabel()->text().startsWith("Fetching the source-table from 127.0.0.1:")) << c.what;
    EXPECT_FALSE(button(dlg, "Get table")->isEnabled()) << c.what;
    EXPECT_FALSE(button(dlg, "OK")->isEnabled()) << c.what;
    ASSERT_TRUE(caster.waitForConnections("/", 1, 60000)) << c.what;
    // Timers keep firing while the caster holds the fetch.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks >= 20; }, 60000)) << c.what;
    EXPECT_TRUE(dlg.isFetching()) << c.what;

    // Thread and spy are taken before Cancel, because the dialog stops counting as fetching at
    // once while the thread may still need a moment to end.
    kteTableFetch* running = dlg.runningFetch();
    ASSERT_NE(running, nullptr);
    QSignalSpy ended(running, &QThread::finished);
    button(dlg, "Cancel")->click();
    EXPECT_FALSE(dlg.isFetching()) << c.what;
    EXPECT_EQ(dlg.statusLabel()->text(), "Fetch cancelled") << c.what;
    EXPECT_TRUE(dlg.isVisible()) << c.what;  // the first Cancel ends the fetch, not the dialog
    EXPECT_TRUE(button(dlg, "Get table")->isEnabled()) << c.what;
    EXPECT_FALSE(dlg.findChild<QProgressBar*>("busy")->isVisible()) << c.what;
    // The fetch's thread ends long before any of the caster's waits would have.
    // (The spy counts from the worker thread; the end may already have come.)
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended.size() > 0; }, 60000)) << c.what;
    // Records that the trickling caster sent before the cancel must not turn up as rows.
    EXPECT_EQ(dlg.streamTable()->rowCount(), 0) << c.what;
    // A connection still open here would mean that the cancelled fetch holds on to its socket.
    EXPECT_TRUE(caster.waitFor([&] { return caster.openConnections() == 0; }, 60000)) << c.what;
    // With no fetch running any more, the same button now closes the dialog.
    button(dlg, "Cancel")->click();
    EXPECT_EQ(dlg.result(), QDialog::Rejected) << c.what;
  }
  // The limits are static, so they apply to later fetches in this program too; the defaults are
  // put back to keep the two-minute waits out of other tests.
  kteSourceTable::setLimits(kteSourceTable::Limits());
}

// A caster that is slow to answer and then sends its table slowly, longer than any of the
// streams' bounds (silence and whole reading): the dialog waits while bytes come, up to its own
// silence limit, tells how much has come, and shows the whole table.
TEST(MountpointDialog, ASlowCasterIsWaitedForWhileBytesComeWithTheProgressShown) {
  kteSourceTable::Limits lim;
  lim.timeOutMs = 300;         // the streams' silence limit
  lim.maxReadMs = 600;         // the streams' bound on the whole reading
  lim.dialogSilenceMs = 5000;  // the dialog's
  kteSourceTable::setLimits(lim);
  QByteArray many;
  for (int i = 0; i < 3000; ++i) {
    many += "STR;M" + QByteArray::number(i) + ";Id;RTCM 3.0;1004(1);2;GPS;NET;DEU;1;2;0;0;R;none;N;N;1;\r\n";
  }
  kteTestCasterReply slow;
  slow.head = "SOURCETABLE 200 OK\r\n\r\n";
  slow.body = many + "ENDSOURCETABLE\r\n";
  slow.closeAtEnd = true;
  slow.delayMs = 1000;     // longer than the streams' silence limit before the answer
  slow.chunkBytes = 8000;  // and then about 2.5 s of table
  slow.intervalMs = 100;
  kteTestCaster caster;
  caster.setReply("/", slow);
  kteTableDlg dlg(nullptr);
  dlg.show();
  setFields(dlg, caster.host(), caster.port(), "", "");
  QStringList shown;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (shown.isEmpty() || shown.last() != dlg.statusLabel()->text()) shown << dlg.statusLabel()->text();
  });
  watch.start(5);
  button(dlg, "Get table")->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dlg.isFetching(); }, 30000));
  kteSourceTable::setLimits(kteSourceTable::Limits());
  EXPECT_EQ(dlg.streamTable()->rowCount(), 3000) << shown.join("\n").toStdString();
  // Progress came while the table did: several counts of lines, growing.
  const QStringList progress = shown.filter(" lines so far");
  EXPECT_GE(progress.size(), 2) << shown.join("\n").toStdString();
  EXPECT_EQ(caster.connectionCount("/"), 1);
}

TEST(MountpointDialog, ATableCutShortIsShownWithAWarningSayingSo) {
  kteTestCaster caster;
  // No ENDSOURCETABLE: the caster closes after the records, which it sends in small pieces.
  kteTestCasterReply cut = kteTestCasterReply::answer("SOURCETABLE 200 OK\r\n\r\n");
  cut.body = records;
  // Pieces of 40 bytes break the records in mid-line, so the reader has to join them before it can
  // split them into fields.
  cut.chunkBytes = 40;
  cut.intervalMs = 5;
  caster.setReply("/", cut);
  kteTableDlg dlg(nullptr);
  setFields(dlg, caster.host(), caster.port(), "", "");
  ASSERT_TRUE(getTable(dlg));
  EXPECT_EQ(column(dlg.streamTable(), 0), (QStringList{"BRUS0", "FEW", "VRS01", "WTZR0"}));
  const QString warning = dlg.statusLabel()->text();
  // Beginning and end are checked separately, which leaves the reason between the parentheses
  // open.
  EXPECT_TRUE(warning.startsWith("The source-table is incomplete (")) << warning.toStdString();
  EXPECT_TRUE(warning.endsWith("): only the 4 streams received so far are shown")) << warning.toStdString();
  EXPECT_TRUE(dlg.statusLabel()->styleSheet().contains("color")) << "shown as a warning";
}

// A table the size of a large public caster's: the filter narrows it by any of its five columns,
// word by word, and keeps the selection of rows it hides.
TEST(MountpointDialog, FilterNarrowsFiveThousandRowsByAnyOfItsColumns) {
  const char* countries[] = {"DEU", "BEL", "AUT", "USA", "JPN"};
  const char* networks[] = {"NETA", "NETB", "MISC", "NETD"};
  const char* formats[] = {"RTCM 3.2", "RTCM 2.3", "RTIGS", "CMRx"};
  const char* details[] = {"1004(1),1012(1)", "18(1),19(1)", "200(1)", "x"};
  QByteArray table;
  for (int i = 0; i < 5000; ++i) {
    table += "STR;M" + QByteArray::number(i).rightJustified(4, '0') + ";City" + QByteArray::number(i % 97) + ";" +
             formats[i % 4] + ";" + details[i % 4] + ";2;GPS;" + networks[i % 4 == 0 ? (i / 4) % 4 : i % 4] + ";" +
             countries[i % 5] + ";50.0;8.0;0;0;R;none;B;N;9600;\r\n";
  }
  kteTestCaster caster;
  caster.setSourceTable(table);
  kteTableDlg dlg(nullptr);
  dlg.show();
  setFields(dlg, caster.host(), caster.port(), "", "");
  ASSERT_TRUE(getTable(dlg));
  QTableWidget* t = dlg.streamTable();
  ASSERT_EQ(t->rowCount(), 5000);

  // The rows a filter should leave, counted from the generated table itself.
  auto expected = [&](const std::function<bool(int)>& keep) {
    int n = 0;
    for (int i = 0; i < 5000; ++i) {
      n += keep(i) ? 1 : 0;
    }
    return n;
  };
  auto visible = [t] {
    QStringList shown;
    for (int row = 0; row < t->rowCount(); ++row) {
      if (!t->isRowHidden(row)) {
        shown << t->item(row, 0)->text();
      }
    }
    return shown;
  };
  auto network = [&](int i) { return QString(networks[i % 4 == 0 ? (i / 4) % 4 : i % 4]); };

  struct Case {
    const char* filter;
    std::function<bool(int)> keep;
  };
  const Case cases[] = {
      {"M0042", [](int i) { return i == 42; }},                                      // mountpoint
      {"city96", [](int i) { return i % 97 == 96; }},                                // identifier, any case
      {"rtigs", [](int i) { return i % 4 == 2; }},                                   // format
      {"jpn", [](int i) { return i % 5 == 4; }},                                     // country
      {"netd", [&](int i) { return network(i) == "NETD"; }},                         // network
      {"BEL RTCM", [](int i) { return i % 5 == 1 && (i % 4 == 0 || i % 4 == 1); }},  // every word
      {"nothing-like-this", [](int) { return false; }},
      {"", [](int) { return true; }},
  };
  for (const Case& c : cases) {
    dlg.filterEdit()->setText(c.filter);
    EXPECT_EQ(visible().size(), expected(c.keep)) << c.filter;
  }
  dlg.filterEdit()->setText("M0042");
  EXPECT_EQ(visible(), QStringList{"M0042"});
  EXPECT_EQ(dlg.findChild<QLabel*>("shownCount")->text(), "1 of 5000 shown");

  // Decodable only: RTCM 3 with 1004, RTCM 2 with 18/19, RTIGS; not CMRx.
  dlg.filterEdit()->clear();
  dlg.findChild<QCheckBox*>("decodableOnly")->setChecked(true);
  EXPECT_EQ(visible().size(), expected([](int i) { return i % 4 != 3; }));
  dlg.findChild<QCheckBox*>("decodableOnly")->setChecked(false);

  // Two rows chosen under two filters both become entries.
  dlg.filterEdit()->setText("M0042");
  for (int row = 0; row < t->rowCount(); ++row) {
    if (!t->isRowHidden(row)) {
      t->selectionModel()->select(t->model()->index(row, 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
  }
  dlg.filterEdit()->setText("M4999");
  for (int row = 0; row < t->rowCount(); ++row) {
    if (!t->isRowHidden(row)) {
      t->selectionModel()->select(t->model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }
  QSignalSpy delivered(&dlg, &kteTableDlg::newMountPoints);
  dlg.accept();
  ASSERT_EQ(delivered.size(), 1);
  std::unique_ptr<QStringList> entries(delivered[0][0].value<QStringList*>());
  ASSERT_EQ(entries->size(), 2);
  EXPECT_TRUE(entries->at(0).contains("/M0042 RTIGS "));
  EXPECT_TRUE(entries->at(1).contains("/M4999 ZERO "));  // CMRx: kept as a raw stream
}

TEST(MountpointDialog, ASecondFetchFromAnotherCasterReplacesAllRows) {
  kteTestCaster first;
  first.setSourceTable(records);
  kteTestCaster second;
  second.setSourceTable(
      "STR;ZZZ0;Z;RTCM 3.0;x;2;GPS;N;DEU;1.0;2.0;0;0;R;none;N;N;1;\r\nSTR;AAA0;A;RTCM "
      "3.0;x;2;GPS;N;DEU;3.0;4.0;0;0;R;none;N;N;1;\r\n");
  kteTableDlg dlg(nullptr);
  setFields(dlg, first.host(), first.port(), "", "");
  ASSERT_TRUE(getTable(dlg));
  setFields(dlg, second.host(), second.port(), "", "");
  ASSERT_TRUE(getTable(dlg));
  // No row of the first table is left, and the new ones are sorted although the caster sent ZZZ0
  // first.
  EXPECT_EQ(column(dlg.streamTable(), 0), (QStringList{"AAA0", "ZZZ0"}));
}

TEST(MountpointDialog, TheWindowGetsTheChosenStreamsAsRows) {
  kteTestCaster caster;
  caster.setSourceTable(records);
  kteApp app(true);
  kteWindow window(app);
  window.show();
  // Has to be in place before the action is triggered: trigger() opens the dialog modally and
  // comes back only after this answer has pressed OK, which is why seen->asked can be checked
  // without a wait.
  auto seen = kteModalAnswer::next([&caster](QWidget* modal) {
    auto* dlg = qobject_cast<kteTableDlg*>(modal);
    ASSERT_NE(dlg, nullptr);
    setFields(*dlg, caster.host(), caster.port(), "u", "p");
    ASSERT_TRUE(getTable(*dlg));
    dlg->streamTable()->selectRow(3);
    button(*dlg, "OK")->click();
  });
  window.findChild<QAction*>("actAddMountPoints")->trigger();
  ASSERT_TRUE(seen->asked);
  // The window takes the entry apart: host, port and mountpoint go to column 1 without the leading
  // slashes, the account to column 0.
  EXPECT_EQ(column(window.mountPointTable(), 1), QStringList{QString("127.0.0.1:%1/WTZR0").arg(caster.port())});
  EXPECT_EQ(column(window.mountPointTable(), 0), QStringList{"u:p"});
  EXPECT_TRUE(window.findChild<QAction*>("actGetData")->isEnabled());
}

// The protocol chosen in the dialog is how the table is fetched and goes into every entry.
TEST(MountpointDialog, TheChosenNtripVersionAndTlsFetchTheTableAndBecomeTheEntriesSixthField) {
  kteTestCertificate certificate;
  const bool withTls = kteTestCertificate::available() && certificate.make("localhost", "IP:127.0.0.1");
  if (withTls) {
    // The caster's own certificate serves as the CA file, so the TLS round can verify it without
    // any authority installed on the machine.
    kteSettings().setValue("tlsCaFile", certificate.certificateFile());
  }
  for (const bool tls : {false, true}) {
    if (tls && !withTls) {
      continue;  // openssl missing: the TLS half cannot run
    }
    kteTestCaster caster;
    if (tls) {
      caster.setTls(certificate.certificateFile(), certificate.keyFile());
    }
    kteTestCasterReply table = kteTestCasterReply::ntrip2(records + "ENDSOURCETABLE\r\n", 64, true);
    // gnss/sourcetable is the content type by which an NTRIP 2.0 answer declares that a table
    // follows and not a data stream.
    table.head = kteTestCasterReply::ntrip2Head("gnss/sourcetable");
    table.closeAtEnd = true;
    caster.setReply("/", table);
    kteTableDlg dlg(nullptr);
    setFields(dlg, caster.host(), caster.port(), "u", "p");
    auto* version = dlg.findChild<QComboBox*>("ntripVersion");
    auto* tlsBox = dlg.findChild<QCheckBox*>("tls");
    ASSERT_NE(version, nullptr);
    ASSERT_NE(tlsBox, nullptr);
    // Holds in the second round too, after a dialog was accepted with NTRIP 2.0: the choice of
    // protocol does not carry over to a new dialog as the caster's address does.
    EXPECT_EQ(version->currentText(), "NTRIP 1.0");
    EXPECT_FALSE(tlsBox->isChecked());
    version->setCurrentIndex(1);
    tlsBox->setChecked(tls);
    ASSERT_TRUE(getTable(dlg)) << tls;
    ASSERT_EQ(dlg.streamTable()->rowCount(), 4) << tls;
    // HTTP/1.1 in the request line shows that the version chosen was used for the fetch itself. If
    // no request came, value(0) gives an empty one and the check fails in the ordinary way.
    EXPECT_TRUE(caster.requests().value(0).bytes.startsWith("GET / HTTP/1.1\r\n")) << tls;
    dlg.streamTable()->selectRow(3);
    QSignalSpy delivered(&dlg, &kteTableDlg::newMountPoints);
    dlg.accept();
    std::unique_ptr<QStringList> entries(delivered[0][0].value<QStringList*>());
    // The protocol follows nmea as one more word, "ntrip2" in the first round and "ntrip2+tls" in
    // the second. With the defaults, as in the tests above, an entry ends after nmea.
    EXPECT_EQ(*entries, QStringList{QString("//u:p@127.0.0.1:%1/WTZR0 RTCM_3.0 49.14 12.88 no %2")
                                        .arg(caster.port())
                                        .arg(tls ? "ntrip2+tls" : "ntrip2")});
  }
}

}  // namespace
