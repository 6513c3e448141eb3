#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;
class Recorder;

// Record / Stop on the bus connection page: the folder recordings go to, and
// while recording the running time, the size written and any frames lost;
// after a failure, why the recording stopped or could not start. GUI thread only.
class RecordingPanel : public QWidget
{
    Q_OBJECT

public:
    explicit RecordingPanel(Recorder *recorder, QWidget *parent = nullptr);

    // The folder new recordings are made in.
    QString parentFolder() const { return _parentFolder; }
    void setParentFolder(const QString &folder);
    // Where recordings go when nothing was chosen.
    static QString defaultParentFolder();
    // A recording could not start: says why until the next one starts.
    void showCannotStart(const QString &why);

signals:
    void recordRequested(const QString &parentFolder);

private:
    void toggle();
    void chooseFolder();
    void refresh();
    void onStarted(const QString &folder);
    void onStopped(const QString &folder, const QString &problem);

    Recorder *_recorder;
    QString _parentFolder;
    QPushButton *_pbRecord;
    QToolButton *_tbFolder;
    QLabel *_lblRecordState;
    QLabel *_lblRecordFolder;
    QTimer _refresh;
};
