/*
 * Turns button clicks into recording requests and shows what the recorder reports back. A click
 * while idle only emits recordRequested(); the recorder's started and stopped signals then drive
 * onStarted() and onStopped(), and a refused start comes in through showCannotStart(). These end
 * in refresh(), which asks the recorder for its state, so no recording flag is kept here. The
 * state label is shared: live figures while recording, otherwise the last outcome, which stays
 * until something replaces it.
 */
#include "app/recordingpanel.h"

#include "app/drawnicon.h"
#include "record/recorder.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QStandardPaths>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const int RefreshIntervalMs = 250;
const int SecondsPerMinute = 60;
const int SecondsPerHour = 3600;
const char DefaultFolderName[] = "korvane-recordings";
const int StateLines = 2;

// Fractions are dropped: 3725.9 becomes 3725, so 3725 / 3600 = 1, 3725 / 60 % 60 = 2 and 3725 % 60
// = 5, shown as 01:02:05. From 100 hours on the first field grows wider.
QString runningTime(double seconds)
{
    const int s = int(seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(s / SecondsPerHour, 2, 10, QLatin1Char('0'))
        .arg(s / SecondsPerMinute % SecondsPerMinute, 2, 10, QLatin1Char('0'))
        .arg(s % SecondsPerMinute, 2, 10, QLatin1Char('0'));
}

} // namespace

RecordingPanel::RecordingPanel(Recorder *recorder, QWidget *parent)
    : QWidget(parent),
      _recorder(recorder),
      _pbRecord(new QPushButton(this)),
      _tbFolder(new QToolButton(this)),
      _lblRecordState(new QLabel(this)),
      _lblRecordFolder(new QLabel(this))
{
    setObjectName(QStringLiteral("RecordingPanel"));
    _pbRecord->setObjectName(QStringLiteral("_pbRecord"));
    _tbFolder->setObjectName(QStringLiteral("_tbRecordFolder"));
    _lblRecordState->setObjectName(QStringLiteral("_lblRecordState"));
    _lblRecordFolder->setObjectName(QStringLiteral("_lblRecordFolder"));

    _tbFolder->setText(QStringLiteral("…"));
    _tbFolder->setToolTip(tr("Choose the folder recordings are made in"));
    _lblRecordFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _lblRecordState->setWordWrap(true);
    // Room for two lines, kept while empty: what sits below never moves when
    // a state or a reason appears; a longer one is cut, its tooltip whole.
    _lblRecordState->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    _lblRecordState->setFixedHeight(StateLines * _lblRecordState->fontMetrics().lineSpacing());
    _lblRecordState->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(_pbRecord);
    row->addWidget(_lblRecordFolder, 1);
    row->addWidget(_tbFolder);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addLayout(row);
    column->addWidget(_lblRecordState);

    connect(_pbRecord, &QPushButton::clicked, this, &RecordingPanel::toggle);
    connect(_tbFolder, &QToolButton::clicked, this, &RecordingPanel::chooseFolder);
    connect(_recorder, &Recorder::started, this, &RecordingPanel::onStarted);
    connect(_recorder, &Recorder::stopped, this, &RecordingPanel::onStopped);
    // Only set up here: onStarted() starts it and onStopped() stops it, so an idle panel does not
    // poll.
    _refresh.setInterval(RefreshIntervalMs);
    connect(&_refresh, &QTimer::timeout, this, &RecordingPanel::refresh);

    setParentFolder(defaultParentFolder());
    refresh();
}

QString RecordingPanel::defaultParentFolder()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (base.isEmpty())
        base = QDir::homePath();
    // Only the path is built; the folder is not created here.
    return QDir(base).filePath(QLatin1String(DefaultFolderName));
}

void RecordingPanel::setParentFolder(const QString &folder)
{
    _parentFolder = folder;
    _lblRecordFolder->setText(QDir::toNativeSeparators(folder));
    _lblRecordFolder->setToolTip(tr("New recordings are made in this folder"));
}

void RecordingPanel::toggle()
{
    if (_recorder->isRecording())
        _recorder->stop();
    else
        emit recordRequested(_parentFolder);
    // Redraws the button from the recorder's state, whether or not the click had an effect.
    refresh();
}

void RecordingPanel::chooseFolder()
{
    const QString folder = QFileDialog::getExistingDirectory(this, tr("Record into"), _parentFolder);
    // Empty when the dialog was cancelled: the folder stays as it was.
    if (!folder.isEmpty())
        setParentFolder(folder);
}

void RecordingPanel::onStarted(const QString &folder)
{
    // The label names this recording's own folder until it stops; _parentFolder is left alone for
    // the next one.
    _lblRecordFolder->setText(QDir::toNativeSeparators(folder));
    _refresh.start();
    refresh();
}

void RecordingPanel::onStopped(const QString &folder, const QString &problem)
{
    _refresh.stop();
    _lblRecordFolder->setText(QDir::toNativeSeparators(_parentFolder));
    if (!problem.isEmpty()) {
        _lblRecordState->setStyleSheet(QStringLiteral("color: #b00000"));
        // One arg() call fills both places at once, so a "%2" inside the reason is not taken for
        // the folder's place.
        _lblRecordState->setText(tr("Recording stopped: %1. What was recorded before is in %2.")
                                     .arg(problem, QDir::toNativeSeparators(folder)));
    } else {
        _lblRecordState->setStyleSheet(QString());
        _lblRecordState->setText(tr("Recorded %1 in %2").arg(runningTime(_recorder->elapsedSeconds()),
                                                              QDir::toNativeSeparators(folder)));
    }
    // Needs isRecording() to be false by now: refresh() then only copies the message to the
    // tooltip and leaves it standing. Otherwise the running text would replace it.
    refresh();
}

void RecordingPanel::showCannotStart(const QString &why)
{
    _lblRecordState->setStyleSheet(QStringLiteral("color: #b00000"));
    _lblRecordState->setText(why);
    refresh();
}

void RecordingPanel::refresh()
{
    const bool recording = _recorder->isRecording();
    _lblRecordState->setToolTip(_lblRecordState->text());
    _pbRecord->setText(recording ? tr("Stop") : tr("Record"));
    _pbRecord->setIcon(mediaIcon(recording ? MediaIcon::Stop : MediaIcon::Record));
    // Choosing a folder rewrites the folder label, which names the running recording's folder
    // meanwhile.
    _tbFolder->setEnabled(!recording);
    // The last outcome or refusal stays in the label, in the colour its writer gave it.
    if (!recording)
        return;
    QString text = tr("Recording %1, %2")
                       .arg(runningTime(_recorder->elapsedSeconds()),
                            QLocale().formattedDataSize(_recorder->bytesWritten()));
    const quint64 frames = _recorder->droppedFrames();
    const quint64 rows = _recorder->droppedRows();
    if (frames || rows) {
        text += tr(", %1 frames and %2 reading rows lost: the disk is too slow").arg(frames).arg(rows);
        _lblRecordState->setStyleSheet(QStringLiteral("color: #b00000"));
    } else {
        // Also clears the red that an earlier failure left behind.
        _lblRecordState->setStyleSheet(QString());
    }
    _lblRecordState->setText(text);
    _lblRecordState->setToolTip(text);
}
