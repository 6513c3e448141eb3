#pragma once

#include <QWidget>

class BitRateScan;
class QLabel;
class QListWidget;
class QPushButton;

// What "Scan bit rates" found: one line per rate with the modules that
// answered there, the rate the connection ended at and why, and a button
// to connect at another rate of the list. Hidden until a scan ran.
class ScanPanel : public QWidget
{
    Q_OBJECT

public:
    explicit ScanPanel(QWidget *parent = nullptr);

    // `rateNames` in the bus page's order; `connectedRate` -1 when the scan
    // ended unconnected.
    void showProgress(const BitRateScan &scan, const QStringList &rateNames);
    void showResult(const BitRateScan &scan, const QStringList &rateNames, int connectedRate);

    QListWidget *list() const { return _list; }
    QLabel *summary() const { return _summary; }

signals:
    // The user picked the rate (bus page index) to connect at.
    void connectRequested(int rate);

private:
    void fill(const BitRateScan &scan, const QStringList &rateNames);

    QLabel *_summary;
    QListWidget *_list;
    QPushButton *_connect;
};
