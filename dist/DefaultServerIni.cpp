// Writes a server settings file with every default, as the server writes a missing one:
//   qelm_default_server_ini <file>
#include "platform/errors/Errors.h"
#include "server/core/ServerSettings.h"

#include <QFile>
#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: qelm_default_server_ini FILE\n");
        return 2;
    }
    const QString path = QString::fromLocal8Bit(argv[1]);
    QFile::remove(path);
    try {
        qelm::ServerSettings{}.write(path);
    } catch (const qelm::Error& e) {
        std::fprintf(stderr, "qelm_default_server_ini: %s\n", qUtf8Printable(e.message()));
        return 1;
    }
    return 0;
}
