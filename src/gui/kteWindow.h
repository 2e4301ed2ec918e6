#ifndef KTEWINDOW_H
#define KTEWINDOW_H

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <memory>

#include "kteInstanceLock.h"
#include "kteStatusHistory.h"

class QAction;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QTableWidget;
class QTableWidgetItem;
class QTextBrowser;
class QTimer;
class kteStreamDetails;
class kteApp;
class kteSynchroniser;
class kteStream;
class kteLogView;
class ktePipeline;
class kteTableItem;
struct kteOptions;

// The desktop window: all options, the streams with their status (bytes received, records, latency,
// state), the log, Start and Stop.
class kteWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit kteWindow(kteApp& app);
  // Stops whatever still runs: streams being built and the synchroniser with its threads.
  ~kteWindow() override;

  // What the window shows, for the user's tests of it.
  QTableWidget* mountPointTable() const { return _mountPointsTable; }
  kteLogView* logView() const { return _log; }
  const kteSynchroniser* synchroniser() const;
  // True from Start until every stream of that Start has been started.
  bool isStarting() const;
  // Streams of the latest Start registered with the synchroniser and started so far.
  int streamsHandedOver() const { return _handedOver; }
  // The details of the stream in row (its plots of the last hour), opened or brought forward;
  // null when no stream runs for that row.
  kteStreamDetails* showStreamDetails(int row);

  // Rows to entries as Save Options writes them, and an entry's URL as the stream thread gets it.
  static QString entryUrl(const QString& account, const QString& mountPoint);

 public slots:
  void slotMessage(const QByteArray msg);

 private slots:
  void slotHelp();
  void slotAbout();
  void slotFontSel();
  void slotSaveOptions();
  void slotAddMountPoints();
  void slotGetData();
  void slotStop();
  void slotNewMountPoints(QStringList* mountPoints);
  void slotDeleteMountPoints();
  void slotStreamsEnded();
  void slotSelectionChanged();
  void slotWhatsThis();
  void slotStreamStarted(int entryIndex, kteStream* stream);
  void slotCellChanged(QTableWidgetItem* item);
  void slotShowStatus();
  void slotCellDoubleClicked(int row, int column);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // Adds one entry as a row at position row; false for an entry of fewer than five fields.
  bool addEntryRow(const QString& entry, int row);
  void sortRows();
  // The stored settings with the window's options and rows in place of theirs.
  kteOptions currentOptions() const;
  // Ends a Start still building streams and the synchroniser, without asking.
  void stopRetrieval();
  int ww() const;
  // A size bounded by the screen the window is on, so that no font makes it larger than that:
  // the options scroll instead.
  QSize onScreen(const QSize& wanted) const;

  kteApp& app;

  QAction* _actHelp;
  QAction* _actAbout;
  QAction* _actFontSel;
  QAction* _actSaveOpt;
  QAction* _actQuit;
  QAction* _actAddMountPoints;
  QAction* _actDeleteMountPoints;
  QAction* _actGetData;
  QAction* _actStop;
  QAction* _actwhatsthis;

  QLineEdit* _proxyHostLineEdit;
  QLineEdit* _proxyPortLineEdit;
  QSpinBox* _waitTimeSpinBox;
  QLineEdit* _outFileLineEdit;
  QLineEdit* _outPortLineEdit;
  QLineEdit* _outBindLineEdit;
  QLineEdit* _rnxPathLineEdit;
  QLineEdit* _rnxScrpLineEdit;
  QComboBox* _rnxIntrComboBox;
  QSpinBox* _rnxSamplSpinBox;
  QLineEdit* _rnxSkelLineEdit;
  QCheckBox* _rnxAppendCheckBox;
  QComboBox* _rnxVersionComboBox;
  QSpinBox* _ggaIntervalSpinBox;
  QLineEdit* _tlsCaFileLineEdit;
  QLineEdit* _syncSystemsLineEdit;
  QSpinBox* _startRateSpinBox;
  QSpinBox* _statusPortSpinBox;
  QLineEdit* _statusBindLineEdit;
  QSpinBox* _statusIntervalSpinBox;
  QSpinBox* _ephPortSpinBox;
  QLineEdit* _ephBindLineEdit;
  QCheckBox* _rnxNavMergedCheckBox;
  QTableWidget* _mountPointsTable;
  QLineEdit* _logFileLineEdit;
  kteLogView* _log;

  ktePipeline* _pipeline = nullptr;
  // The outputs of the last Start, locked against other instances until the next Start.
  std::unique_ptr<kteInstanceLock> _outputsLock;
  // The byte counter of each stream of the running Start, by its position; null once its row is gone.
  QList<QPointer<kteTableItem>> _counters;
  // What each counter showed before this Start: the count keeps adding over Starts.
  QList<double> _countedBefore;
  // Shows the streams' statuses in their rows a few times a second while a Start runs.
  QTimer* _statusTimer;
  static constexpr int statusRefreshMs = 500;
  int _handedOver = 0;
  // The last hour of every stream of this Start, for the details' plots.
  kteStatusHistory _history;
  qint64 _lastSampleMs = 0;
  QPointer<kteStreamDetails> _details;
  bool _fillingRows = false;
};

#endif
