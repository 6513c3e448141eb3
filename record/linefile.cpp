/*
 * Works on a POSIX file descriptor with its own buffer, so that after a failed write it knows how
 * many bytes got out and can cut the file back to a line end. Callers create the file, append to
 * the buffer and flush; _size follows the end of the last whole line on file and is the offset
 * each repair starts from.
 */
#include "record/linefile.h"

#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Past a file-size limit the system would end the whole program with
// SIGXFSZ; ignored, the write fails with EFBIG and only the recording stops.
void ignoreFileSizeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

} // namespace

LineFile::~LineFile()
{
    close();
}

bool LineFile::create(const QString &path, QString *error)
{
    ignoreFileSizeSignal();
    close();
    _path = path;
    _name = QFileInfo(path).fileName();
    _buffer.clear();
    _size = 0;
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes the call fail on an existing file, so an earlier recording is never
    // overwritten.
    _fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (_fd < 0) {
        *error = QStringLiteral("Cannot create %1: %2").arg(path, reason(errno));
        return false;
    }
    return true;
}

bool LineFile::flush(QString *error)
{
    if (_fd < 0) {
        *error = QStringLiteral("Cannot write %1: not open").arg(_name);
        return false;
    }
    const char *p = _buffer.constData();
    qint64 left = _buffer.size();
    while (left > 0) {
        const ssize_t n = ::write(_fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that returns zero sets no errno, so it is reported as a full disk.
            const int e = n < 0 ? errno : ENOSPC;
            // Keep the whole lines that did get out, cut the broken one.
            const int written = int(p - _buffer.constData());
            // With 4 bytes written of two 3-byte lines, the last newline before the break is at
            // index 2, so 3 bytes are kept. Nothing written is handled apart, because lastIndexOf
            // takes -1 as the end of the buffer.
            const int keep = written > 0 ? _buffer.lastIndexOf('\n', written - 1) + 1 : 0;
            // Truncating doesn't move the file offset; without the seek, the next write would
            // leave a gap of zero bytes.
            if (::ftruncate(_fd, off_t(_size + keep)) == 0)
                ::lseek(_fd, off_t(_size + keep), SEEK_SET);
            _size += keep;
            _buffer.remove(0, keep);
            *error = QStringLiteral("Cannot write %1: %2").arg(_name, reason(e));
            return false;
        }
        p += n;
        left -= n;
    }
    _size += _buffer.size();
    _buffer.clear();
    return true;
}

bool LineFile::sync(QString *error)
{
    // EINVAL and EROFS mean that the target can't be synced at all, which is no write error. A
    // file that isn't open counts as synced.
    if (_fd >= 0 && ::fdatasync(_fd) != 0 && errno != EINVAL && errno != EROFS) {
        *error = QStringLiteral("Cannot write %1: %2").arg(_name, reason(errno));
        return false;
    }
    return true;
}

bool LineFile::stillThere(QString *error) const
{
    struct stat own;
    // A deleted file stays writable through its descriptor, so only its link count of zero gives
    // the removal away.
    if (_fd < 0 || ::fstat(_fd, &own) != 0 || own.st_nlink == 0) {
        *error = QStringLiteral("%1 was removed while recording").arg(_name);
        return false;
    }
    struct stat named;
    const QByteArray native = QFile::encodeName(_path);
    // The path must still lead to the same inode on the same device; a renamed or replaced file
    // fails here.
    if (::stat(native.constData(), &named) != 0 || named.st_ino != own.st_ino || named.st_dev != own.st_dev) {
        *error = QStringLiteral("%1 was removed or moved while recording").arg(_name);
        return false;
    }
    return true;
}

// The buffer isn't written here, so flush() must come first.
void LineFile::close()
{
    if (_fd >= 0)
        ::close(_fd);
    _fd = -1;
}
