#pragma once

#include <QTimer>
#include <QWidget>

class QComboBox;
class QLabel;
class QSlider;
class QToolButton;
class ReplayDriver;

// Pause / play, speed and position of a replayed log, on the bus connection
// page when the bus is a replay. GUI thread only.
class ReplayPanel : public QWidget
{
    Q_OBJECT

public:
    explicit ReplayPanel(ReplayDriver *replay, QWidget *parent = nullptr);

private:
    void togglePlay();
    void speedChosen(int index);
    void sliderMoved(int value);
    void refresh();

    ReplayDriver *_replay;
    QToolButton *_tbPlay;
    QComboBox *_cmbSpeed;
    QSlider *_slPosition;
    QLabel *_lblPosition;
    QLabel *_lblNotes; // null for a clean log
    QTimer _refresh;
};
