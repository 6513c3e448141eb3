// Writes the DBC file of the whole family at its factory identifiers: the
// build runs it and installs the file with the program.
#include "dbc/dbcwriter.h"

#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: korvane-family-dbc FILE\n");
        return 2;
    }
    const Dbc::Family family;
    Dbc::Result result;
    QString error;
    if (!Dbc::writeFile(QString::fromLocal8Bit(argv[1]), family.modules(),
                        QStringLiteral("every module kind at its factory identifiers"), &result, &error)) {
        std::fprintf(stderr, "korvane-family-dbc: %s: %s\n", argv[1], qPrintable(error));
        return 1;
    }
    return 0;
}
