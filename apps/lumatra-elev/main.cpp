// lumatra-elev: the privileged share helper (see elev/ElevHelper.h).

#include "elev/ElevHelper.h"

#include <QCoreApplication>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    return elev::RunHelper(QCoreApplication::arguments().mid(1));
}
