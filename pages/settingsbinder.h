#pragma once

#include <QObject>
#include <QString>

class QAbstractButton;
class QComboBox;
class QDoubleSpinBox;

// Keeps controls' values in the settings, under one group: binding a
// control restores its remembered value (a key never written leaves what
// the form set, so a first run looks as the form defines it), and every
// later change is written back. Values that no longer fit the control
// (out of its range or list) are ignored. Nothing happens unless
// AppSettings::remembering().
class SettingsBinder : public QObject
{
    Q_OBJECT

public:
    SettingsBinder(const QString &group, QObject *parent);

    void bind(QDoubleSpinBox *box, const QString &key);
    // The checked state of a checkable button or check box.
    void bind(QAbstractButton *button, const QString &key);
    // The selected index.
    void bind(QComboBox *combo, const QString &key);

private:
    QString path(const QString &key) const;
    void write(const QString &key, const QVariant &value) const;

    QString _group;
};
