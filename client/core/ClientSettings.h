#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace qelm {

// How alerts are shown (key AlertStyle): "auto" picks the desktop's notification service
// where alert windows cannot place themselves (a Wayland session), "window" always uses the
// alert windows, "desktop" the notification service (windows while it cannot be reached).
enum class AlertPresentation { Auto, Window, Desktop };

// The ten settings of the client, section "qelmClient" of its settings file.
struct ClientSettings {
    QString cc_HostName = QStringLiteral("localhost");
    qint32 cc_Port = 8070;
    qint32 cc_CheckInterval = 30;
    QString cc_GroupName;
    // Keywords joined by form feeds.
    QString cc_Keyword;
    QString cc_LogFileName = QStringLiteral("qelm_logFile.txt");
    qint32 cc_LogDeleteDays = 30;
    QString cc_sender;
    QString cc_LastHostName = QStringLiteral("localhost");
    qint32 cc_LastPort = 8070;
    // Beyond the ten, read but never written (set by hand or by the deployment): https to
    // the server (verified, against the CA certificates of cc_CaFile when set), and the
    // send token that posting and deleting carry.
    qint32 cc_UseTls = 0;
    QString cc_CaFile;
    QString cc_SendToken;
    // Beyond the ten, written by the settings window: AlertStyle, "auto" unless set.
    QString cc_AlertStyle = QStringLiteral("auto");
    // Beyond the ten: the key this PC signs its calls with (header X-Qelm-Pc-Key), made at the
    // first start (ensurePcKey) unless a shared file gives one (every user of the PC then
    // signs alike); empty: none sent.
    QString cc_PcKey;

    // cc_AlertStyle read without regard to case; any other text is Auto.
    AlertPresentation alertPresentation() const;
    static QString alertStyleName(AlertPresentation presentation);

    static const QString kSection;

    // Reads the ten keys of the file at `path`, and UseTls, CaFile, SendToken, AlertStyle and
    // PcKey.
    // A key the user's file lacks is taken from the first of `sharedPaths` that holds it (an
    // office's settings for every user). A key no file holds, an integer that is neither
    // decimal nor "0x" hexadecimal, or an empty one gives the default; a text is cut to 2047
    // characters. A missing file gives every default and is not created.
    static ClientSettings read(const QString& path, const QStringList& sharedPaths = {});
    // Writes the ten keys in their fixed order to the user's file at `path`, then AlertStyle,
    // keeping other keys and sections. A key that the user's file lacks and whose value is the
    // one the shared files give (for AlertStyle: or "auto" where none does) is left out, so
    // that a later change of the shared file still reaches this user, and a file that never
    // chose a style keeps its ten keys. The shared files are never written. Throws IoError
    // "<path> に書き込めません" at the first key that cannot be written.
    void write(const QString& path, const QStringList& sharedPaths = {}) const;

    // Makes cc_PcKey when no file gave one: 256 random bits in hexadecimal, written to the
    // user's file at `path` (readable by its owner only). Throws IoError when it cannot be
    // written; cc_PcKey stays empty then (a key the next start would not know would lock this
    // PC out of a server that bound it).
    void ensurePcKey(const QString& path);

    // An integer setting by the client's rule: decimal, or hexadecimal after "0x"/"0X".
    static std::optional<qint32> parseInteger(const QString& text);

    bool operator==(const ClientSettings&) const = default;
};

} // namespace qelm
