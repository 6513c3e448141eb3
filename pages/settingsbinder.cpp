/*
 * While settings are remembered, each bind reads the value stored under group/key, sets the
 * control if it is usable, and only then connects the change signal to write, so restoring does
 * not itself trigger a write. The binder is the connections' context object, so saving ends when
 * it is destroyed.
 */
#include "pages/settingsbinder.h"

#include "pages/appsettings.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>

#include <cmath>

SettingsBinder::SettingsBinder(const QString &group, QObject *parent)
    : QObject(parent), _group(group)
{
}

QString SettingsBinder::path(const QString &key) const
{
    return _group + QLatin1Char('/') + key;
}

void SettingsBinder::write(const QString &key, const QVariant &value) const
{
    AppSettings().setValue(path(key), value);
}

void SettingsBinder::bind(QDoubleSpinBox *box, const QString &key)
{
    if (!AppSettings::remembering())
        return;
    const QVariant stored = AppSettings().value(path(key));
    bool ok = false;
    const double value = stored.toDouble(&ok);
    // The box's range must be set before binding: a value outside it is dropped, not clamped.
    if (stored.isValid() && ok && std::isfinite(value) && value >= box->minimum() && value <= box->maximum())
        box->setValue(value);
    connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            [this, key](double v) { write(key, v); });
}

void SettingsBinder::bind(QAbstractButton *button, const QString &key)
{
    if (!AppSettings::remembering())
        return;
    const QVariant stored = AppSettings().value(path(key));
    if (stored.isValid())
        button->setChecked(stored.toBool());
    connect(button, &QAbstractButton::toggled, this, [this, key](bool checked) { write(key, checked); });
}

void SettingsBinder::bind(QComboBox *combo, const QString &key)
{
    if (!AppSettings::remembering())
        return;
    const QVariant stored = AppSettings().value(path(key));
    bool ok = false;
    const int index = stored.toInt(&ok);
    // The list must be filled before binding: with 3 items, a stored 3 is dropped.
    if (stored.isValid() && ok && index >= 0 && index < combo->count())
        combo->setCurrentIndex(index);
    connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this, key](int i) {
        // Clearing the combo reports -1; skipping it keeps the last real index stored.
        if (i >= 0)
            write(key, i);
    });
}
