#pragma once

#include "platform/errors/Errors.h"

#include <QString>

namespace qelm {

// The settings of the server, section "qelmServer" of its settings file: the fourteen of
// every server, two for delivery coverage, the web page's switch and the bounds against floods.
struct ServerSettings {
    QString sc_dataFileName = QStringLiteral("qelm_data.txt");
    QString sc_backupFileName = QStringLiteral("qelm_backup.txt");
    qint32 sc_backupIntervalTime = 1;
    qint32 sc_dataPreservationDays = 3;
    qint32 sc_backupPreservationDays = 400;
    QString sc_groupName = QStringLiteral("グループＡ,グループＢ");
    qint32 sc_pcNameCheck = 0;
    qint32 sc_macAddrCheck = 0;
    qint32 sc_logDeleteDays = 90;
    qint32 sc_autoStart = 0;
    QString sc_pcCheckFileName = QStringLiteral("qelm_pccheck.txt");
    QString sc_macAddrCheckFileName = QStringLiteral("qelm_macaddr.txt");
    QString sc_logFileName = QStringLiteral("qelm_logfile.txt");
    qint32 sc_port = 8070;
    // Beyond the fourteen: the roster of known PCs (delivery coverage) and how many days a
    // PC stays in it after its last call.
    QString sc_rosterFileName = QStringLiteral("qelm_pcs.txt");
    qint32 sc_rosterDays = 30;
    // Whether the HTTP service also serves the web page (0: it answers 404 for it).
    qint32 sc_webPage = 1;
    // Bounds against a flood: PCs kept in the register of active PCs and in the roster;
    // connections per address still sending a request with the full time (0: no limit) and
    // held waitMessage calls per address (0: no limit); posts, deletions and
    // acknowledgements per second and address, and their burst (rate 0: no limit); seconds
    // a connection has to send a whole request. New PCs one address may bring into the
    // roster and the register per hour (0: no limit).
    qint32 sc_maxPcs = 100000;
    qint32 sc_newPcsPerHour = 1000;
    qint32 sc_maxConnectionsPerAddress = 200;
    qint32 sc_maxWaitsPerAddress = 5000;
    qint32 sc_postsPerSecond = 20;
    qint32 sc_postBurst = 60;
    qint32 sc_requestSeconds = 10;
    // HTTPS: the certificate (chain) and private key, PEM files; both empty: plain HTTP.
    QString sc_tlsCertFile;
    QString sc_tlsKeyFile;
    // The GnuTLS priority string of HTTPS; empty: TLS 1.2 and 1.3 with forward-secret AEAD
    // suites only.
    QString sc_tlsPriorities;
    // When not empty, posting and deleting need this value in the X-Qelm-Token header.
    QString sc_sendToken;
    // The PostgreSQL database (a libpq connection string or URI) that --import-files and
    // --export-files work on; read only, never written back (the file keeps what it holds).
    QString sc_databaseUrl;
    // Whether the HTTP service answers GET /metrics (0: it answers 404).
    qint32 sc_metrics = 1;
    // 1: each PC's calls must carry the key the PC first showed (header X-Qelm-Pc-Key).
    qint32 sc_pcKeys = 0;

    static const QString kSection;

    // A setting that cannot be used as it is.
    class InvalidSetting : public Error {
    public:
        using Error::Error;
    };

    // Reads every key of the file at `path`; a missing key, or an integer key whose value
    // is not an integer, gives the default. A missing file gives every default.
    static ServerSettings read(const QString& path);
    // Writes every key in order, keeping other keys and sections. Throws IoError
    // "<path> に書き込めません" at the first key that cannot be written.
    void write(const QString& path) const;

    // The port setting as a port number. Throws InvalidSetting when it is not 1 to 65535.
    quint16 portNumber() const { return checkedPort(sc_port); }
    static quint16 checkedPort(qint32 port);

    bool operator==(const ServerSettings&) const = default;
};

} // namespace qelm
