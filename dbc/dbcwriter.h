#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

class Device;

// CAN database (DBC) files of our modules, from the frame layouts of the kind
// table, so that other CAN tools decode the modules' data frames. No widgets;
// any thread (it reads the records it is given and nothing else).
namespace Dbc {

// One module as the file describes it: its record (identifiers and mode as
// they stand) and its node's name.
struct Module
{
    const Device *record = nullptr;
    QString node; // a C identifier: "Ovira8_2001"
    // A module on the bus (its serial number and firmware are told), or
    // one of the family at its factory identifiers.
    bool present = true;
};

// "Ovira8_2001": the kind's name and the serial number, as a node name.
QString nodeName(const Device &device);
// The modules present, in their order.
QVector<Module> presentModules(const QVector<Device *> &devices);

// The whole family at the identifiers a module leaves the factory with:
// every kind in each of its layout modes whose frames take no identifier
// that an earlier mode lays out differently (the factory setting first).
class Family
{
public:
    Family();
    ~Family();
    Family(const Family &) = delete;
    Family &operator=(const Family &) = delete;

    const QVector<Module> &modules() const { return _modules; }

private:
    std::vector<std::unique_ptr<Device>> _records;
    QVector<Module> _modules;
};

struct Result
{
    QByteArray text;
    // Frames left out because an earlier module's frame uses their
    // identifier: "Kelvo8_3002 Channels1to4 at 0x480".
    QStringList leftOut;
    int frames = 0;
};

// The file for `modules`; `title` goes into its comment.
Result write(const QVector<Module> &modules, const QString &title);
// Writes the file at `path`; false with the reason in `error` when it cannot.
bool writeFile(const QString &path, const QVector<Module> &modules, const QString &title, Result *result,
               QString *error);

// A number as short as it can be written and still read back the same.
QByteArray number(double value);

} // namespace Dbc
