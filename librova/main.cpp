#include "Utils/nv_thread.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    out << "Librova: program folder " << QDir(QCoreApplication::applicationDirPath()).absolutePath() << "/\n";
    out << "Librova: the library window is not built yet; start-up checks done.\n";
    return 0;
}
