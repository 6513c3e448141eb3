/*
 * Controls a replay driver and mirrors its state. Play, speed and slider input go straight to the
 * driver as calls; a timer that runs even while paused calls refresh(), which reads the state
 * back, so changes made elsewhere show up too. The slider counts tenths of a second while the
 * driver works in seconds, and StepsPerSecond converts both ways. User input and refresh() both
 * move the slider, so only signals that stem from the user may lead to a seek.
 */
#include "app/replaypanel.h"

#include "app/drawnicon.h"
#include "record/replaydriver.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>

#include <cmath>

namespace {

const int RefreshIntervalMs = 100;
// Slider steps per second of the log.
const int StepsPerSecond = 10;
// The combo box rows are made from this array in order, so a row number is also an index here.
// NormalSpeedIndex must keep pointing at 1.0 when entries are added.
const double Speeds[] = {0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 16.0};
const int NormalSpeedIndex = 2;
// Lines the notes on the log may take; more are in the tooltip.
const int NoteLines = 2;

} // namespace

ReplayPanel::ReplayPanel(ReplayDriver *replay, QWidget *parent)
    : QWidget(parent),
      _replay(replay),
      _tbPlay(new QToolButton(this)),
      _cmbSpeed(new QComboBox(this)),
      _slPosition(new QSlider(Qt::Horizontal, this)),
      _lblPosition(new QLabel(this)),
      _lblNotes(nullptr)
{
    setObjectName(QStringLiteral("ReplayPanel"));
    _tbPlay->setObjectName(QStringLiteral("_tbReplayPlay"));
    _cmbSpeed->setObjectName(QStringLiteral("_cmbReplaySpeed"));
    _slPosition->setObjectName(QStringLiteral("_slReplayPosition"));
    _lblPosition->setObjectName(QStringLiteral("_lblReplayPosition"));

    for (double speed : Speeds)
        _cmbSpeed->addItem(QStringLiteral("%1×").arg(speed));
    // Set before speedChosen() is connected, so no setSpeed() goes out: the box counts on the
    // driver starting at normal speed.
    _cmbSpeed->setCurrentIndex(NormalSpeedIndex);
    _cmbSpeed->setToolTip(tr("Replay speed"));
    // Rounded up so that the end can be reached: 12.34 s gives 123.4, hence 124 steps, and the
    // last step seeks to 12.4 s, slightly past the end.
    _slPosition->setRange(0, int(std::ceil(_replay->duration() * StepsPerSecond)));
    _slPosition->setToolTip(tr("Position in %1").arg(_replay->fileName()));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *row = new QHBoxLayout;
    column->addLayout(row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new QLabel(tr("Replay:"), this));
    row->addWidget(_tbPlay);
    row->addWidget(_cmbSpeed);
    row->addWidget(_slPosition, 1);
    row->addWidget(_lblPosition);
    // What was odd in the log, known before the panel is made: the space is
    // there from the start, of fixed height, so nothing moves.
    const QStringList notes = _replay->notes();
    if (!notes.isEmpty()) {
        _lblNotes = new QLabel(this);
        _lblNotes->setObjectName(QStringLiteral("_lblReplayNotes"));
        _lblNotes->setWordWrap(true);
        _lblNotes->setTextFormat(Qt::PlainText);
        _lblNotes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        _lblNotes->setFixedHeight(QFontMetrics(_lblNotes->font()).lineSpacing() * NoteLines);
        _lblNotes->setText(tr("Log: %1").arg(notes.join(QStringLiteral("; "))));
        _lblNotes->setToolTip(notes.join(QLatin1Char('\n')));
        column->addWidget(_lblNotes);
    }

    connect(_tbPlay, &QToolButton::clicked, this, &ReplayPanel::togglePlay);
    connect(_cmbSpeed, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ReplayPanel::speedChosen);
    // Not valueChanged: refresh() calls setValue(), and each timer tick would then seek the driver
    // to its own rounded position.
    connect(_slPosition, &QSlider::sliderMoved, this, &ReplayPanel::sliderMoved);
    // When this signal comes, sliderPosition() is already the new one but value() still the old.
    // Drags are left out because sliderMoved reports them.
    connect(_slPosition, &QSlider::actionTriggered, this, [this](int action) {
        // Clicks and keys on the groove move the position too.
        if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction)
            sliderMoved(_slPosition->sliderPosition());
    });
    _refresh.setInterval(RefreshIntervalMs);
    connect(&_refresh, &QTimer::timeout, this, &ReplayPanel::refresh);
    _refresh.start();
    refresh();
}

void ReplayPanel::togglePlay()
{
    if (_replay->isPlaying())
        _replay->pause();
    else
        _replay->play();
    refresh();
}

void ReplayPanel::speedChosen(int index)
{
    // The box reports -1 when it has no current row.
    if (index >= 0 && index < int(sizeof Speeds / sizeof Speeds[0]))
        _replay->setSpeed(Speeds[index]);
}

void ReplayPanel::sliderMoved(int value)
{
    _replay->seek(double(value) / StepsPerSecond);
    refresh();
}

void ReplayPanel::refresh()
{
    const bool playing = _replay->isPlaying();
    _tbPlay->setIcon(mediaIcon(playing ? MediaIcon::Pause : MediaIcon::Play));
    _tbPlay->setToolTip(playing ? tr("Pause") : tr("Play"));
    const double position = _replay->position();
    // While the user holds the handle, the driver's position must not pull it away. The cast
    // rounds down: 12.37 s becomes step 123.
    if (!_slPosition->isSliderDown())
        _slPosition->setValue(int(position * StepsPerSecond));
    _lblPosition->setText(tr("%1 / %2 s").arg(position, 0, 'f', 1).arg(_replay->duration(), 0, 'f', 1));
}
