#pragma once

#include <QByteArray>
#include <QString>

// A file that only ever holds whole lines. Text is gathered in a buffer and
// written when told, each write ending at a line end; a write the disk cuts
// short (full, over the size limit) is cut back to the last whole line it
// wrote, so a failure never leaves half a line behind. Not thread-safe: one writer.
class LineFile
{
public:
    LineFile() = default;
    ~LineFile();
    LineFile(const LineFile &) = delete;
    LineFile &operator=(const LineFile &) = delete;

    // Creates the file; fails when it exists. *error: "Cannot create X: reason".
    bool create(const QString &path, QString *error);
    bool isOpen() const { return _fd >= 0; }
    QString fileName() const { return _name; }

    // Appends whole lines to the buffer.
    QByteArray &buffer() { return _buffer; }
    qint64 pending() const { return _buffer.size(); }

    // Writes the buffer out. On failure the file ends at the last whole line
    // that got out, the rest stays in the buffer and *error says why.
    bool flush(QString *error);
    // Asks the system to put what was written on the disk.
    bool sync(QString *error);
    // False (with *error) when the file was removed or renamed away under us.
    bool stillThere(QString *error) const;
    void close();

    // Bytes written to the file so far.
    qint64 size() const { return _size; }

private:
    int _fd = -1;
    QString _name;
    QString _path;
    QByteArray _buffer;
    qint64 _size = 0;
};
