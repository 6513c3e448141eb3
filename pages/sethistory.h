#pragma once

#include <QStringList>
#include <QVector>

#include <deque>

// Every complete reading row a page took, with its time on the page clock,
// for the page's CSV export: the plot rows keep one set per sample interval,
// this keeps every set the module sent over the same span. A new column
// layout (a mode change) starts it afresh, as it does the module's CSV file.
// No widgets; GUI thread.
class SetHistory
{
public:
    // `layoutKey` changes whenever `columns` may (the record's settings byte
    // and the column count): the columns are compared only then.
    template <typename ColumnsFn, typename DecimalsFn>
    void add(double time, quint32 layoutKey, ColumnsFn columns, DecimalsFn decimals, const QVector<double> &values)
    {
        if (_rows == 0 || layoutKey != _layoutKey || values.size() != _columns.size()) {
            const QStringList now = columns();
            if (now != _columns || values.size() != _columns.size()) {
                clear();
                _columns = now;
                _decimals = decimals();
            }
            _layoutKey = layoutKey;
        }
        if (values.size() != _columns.size())
            return;
        _times.push_back(time);
        _values.insert(_values.end(), values.cbegin(), values.cend());
        ++_rows;
    }
    // Drops the rows older than `time`.
    void discardBefore(double time)
    {
        const std::size_t width = std::size_t(_columns.size());
        while (_rows > 0 && _times.front() < time) {
            _times.pop_front();
            _values.erase(_values.begin(), _values.begin() + std::ptrdiff_t(width));
            --_rows;
        }
    }
    void clear()
    {
        _times.clear();
        _values.clear();
        _rows = 0;
    }

    int count() const { return _rows; }
    const QStringList &columns() const { return _columns; }
    // Decimals of each column, -1 for the shortest exact text.
    const QVector<int> &decimals() const { return _decimals; }
    double time(int row) const { return _times[std::size_t(row)]; }
    double value(int row, int column) const
    {
        return _values[std::size_t(row) * std::size_t(_columns.size()) + std::size_t(column)];
    }

private:
    QStringList _columns;
    QVector<int> _decimals;
    quint32 _layoutKey = 0;
    std::deque<double> _times;
    std::deque<double> _values;
    int _rows = 0;
};
