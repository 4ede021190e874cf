#include "server/ui/ServerConfig.h"

#include "platform/dialogs/Dialogs.h"
#include "server/core/ServerClass.h"
#include "ui_common/FormValues.h"
#include "ui_common/StartupRegistration.h"
#include "ui_common/WindowFont.h"

#include <QLabel>
#include <initializer_list>
#include <iterator>
#include <utility>

namespace qelm::server {
namespace {

constexpr int kRowStep = 28;
constexpr int kFirstTop = 16;
constexpr int kRowHeight = 22;
// The file names and groups on the left, the choices and numbers on the right.
constexpr int kLeftLabel = 16;
constexpr int kLeftControl = 176;
constexpr int kRightLabel = 420;
constexpr int kRightControl = 560;

QStringList numbers(std::initializer_list<int> values) {
    QStringList items;
    for (const int v : values)
        items << QString::number(v);
    return items;
}

QComboBox* comboBox(QWidget* parent, const QStringList& items, bool editable) {
    auto* box = new QComboBox(parent);
    box->setEditable(editable);
    if (editable)
        box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(items);
    return box;
}

QComboBox* numberBox(QWidget* parent, const QStringList& items) {
    return comboBox(parent, items, true);
}

QComboBox* checkBox(QWidget* parent) {
    return comboBox(parent, {QStringLiteral("無"), QStringLiteral("有")}, false);
}

// The label of the row; its tip is the control's.
QLabel* placeRow(QWidget* window, int labelLeft, int controlLeft, int row, const QString& label,
                 QWidget* control, int width, int height = kRowHeight) {
    const int top = kFirstTop + row * kRowStep;
    auto* text = new QLabel(label, window);
    text->setGeometry(labelLeft, top + 3, controlLeft - labelLeft - 6, 16);
    control->setGeometry(controlLeft, top, width, height);
    return text;
}

void setTip(QLabel* label, QWidget* control, const QString& tip) {
    label->setToolTip(tip);
    control->setToolTip(tip);
}

// Sets an editable combo box's text without choosing one of its items.
void setComboText(QComboBox* box, const QString& text) {
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

} // namespace

Tfm_ServerConfig::Tfm_ServerConfig(TServerClass& server, MoveService moveService, Dialogs& dialogs,
                                   QWidget* parent)
    : QWidget(parent)
    , m_server(server)
    , m_moveService(std::move(moveService))
    , m_dialogs(dialogs)
    , m_dataFileName(new QLineEdit(this))
    , m_backupFileName(new QLineEdit(this))
    , m_pcCheckFileName(new QLineEdit(this))
    , m_macAddrCheckFileName(new QLineEdit(this))
    , m_logFileName(new QLineEdit(this))
    , m_groupNames(new QPlainTextEdit(this))
    , m_pcNameCheck(checkBox(this))
    , m_macAddrCheck(checkBox(this))
    , m_dataPreservationDays(numberBox(this, numbers({3, 7, 30, 60, 90})))
    , m_backupPreservationDays(numberBox(this, numbers({90, 180, 360, 400})))
    , m_backupIntervalTime(numberBox(this, numbers({3, 6, 12, 24})))
    , m_logDeleteDays(numberBox(this, numbers({60, 90, 180, 400})))
    , m_port(numberBox(this, numbers({8070, 8071, 8072, 8073, 8074, 8075, 8076, 8077, 8078, 8079})))
    , m_newPcsPerHour(numberBox(this, numbers({0, 100, 1000, 10000})))
    , m_metrics(checkBox(this))
    , m_databaseUrl(new QLineEdit(this))
    , m_ok(new QPushButton(QStringLiteral("OK"), this))
    , m_cancel(new QPushButton(QStringLiteral("キャンセル"), this))
    , m_startup(new QPushButton(kStartupButtonText, this))
    , m_pcKeys(new QListWidget(this))
    , m_forgetPcKey(new QPushButton(QStringLiteral("解除"), this)) {
    setObjectName(QStringLiteral("fm_ServerConfig"));
    setWindowTitle(QStringLiteral("設定 V1.2"));
    setFont(windowFontPoints(kFontPoints));
    setFixedSize(kClientSize);

    const std::pair<QWidget*, const char*> names[] = {
        {m_dataFileName, "Edit_dataFileName"},
        {m_backupFileName, "Edit_backupFileName"},
        {m_pcCheckFileName, "Edit_pcNameCheckFile"},
        {m_macAddrCheckFileName, "Edit_macAddrCheckFile"},
        {m_logFileName, "Edit_logFileName"},
        {m_groupNames, "mm_groupName"},
        {m_pcNameCheck, "Edit_pcNameCheck"},
        {m_macAddrCheck, "Edit_macAddrCheck"},
        {m_dataPreservationDays, "Edit_dataPreservationDays"},
        {m_backupPreservationDays, "Edit_backupPreservationDays"},
        {m_backupIntervalTime, "Edit_backupIntervalTime"},
        {m_logDeleteDays, "Edit_logDaleteDays"},
        {m_port, "Edit_port"},
        {m_newPcsPerHour, "Edit_newPcsPerHour"},
        {m_metrics, "Edit_metrics"},
        {m_databaseUrl, "Edit_databaseUrl"},
        {m_ok, "bt_ok"},
        {m_cancel, "bt_cancel"},
        {m_startup, "bt_startup"},
        {m_pcKeys, "lb_pcKeys"},
        {m_forgetPcKey, "bt_forgetPcKey"},
    };
    for (const auto& [widget, name] : names)
        widget->setObjectName(QString::fromLatin1(name));
    m_groupNames->setTabChangesFocus(true);

    placeRow(this, kLeftLabel, kLeftControl, 0, QStringLiteral("データファイル名"), m_dataFileName,
             220);
    placeRow(this, kLeftLabel, kLeftControl, 1, QStringLiteral("バックアップファイル名"),
             m_backupFileName, 220);
    placeRow(this, kLeftLabel, kLeftControl, 2, QStringLiteral("パソコン名判定ファイル名"),
             m_pcCheckFileName, 220);
    placeRow(this, kLeftLabel, kLeftControl, 3, QStringLiteral("MACアドレス判定ファイル名"),
             m_macAddrCheckFileName, 220);
    placeRow(this, kLeftLabel, kLeftControl, 4, QStringLiteral("ログファイル名"), m_logFileName,
             220);
    placeRow(this, kLeftLabel, kLeftControl, 5, QStringLiteral("グループ名"), m_groupNames, 220,
             150);
    placeRow(this, kRightLabel, kRightControl, 0, QStringLiteral("パソコン名判定"), m_pcNameCheck,
             72);
    placeRow(this, kRightLabel, kRightControl, 1, QStringLiteral("MACアドレス判定"), m_macAddrCheck,
             72);
    placeRow(this, kRightLabel, kRightControl, 2, QStringLiteral("データ保存日数"),
             m_dataPreservationDays, 72);
    placeRow(this, kRightLabel, kRightControl, 3, QStringLiteral("バックアップ保存日数"),
             m_backupPreservationDays, 72);
    placeRow(this, kRightLabel, kRightControl, 4, QStringLiteral("バックアップ間隔（時間）"),
             m_backupIntervalTime, 72);
    placeRow(this, kRightLabel, kRightControl, 5, QStringLiteral("ログ保管日数"), m_logDeleteDays,
             72);
    placeRow(this, kRightLabel, kRightControl, 6, QStringLiteral("ポート番号"), m_port, 72);
    setTip(placeRow(this, kRightLabel, kRightControl, 7, QStringLiteral("新規パソコン数（1時間）"),
                    m_newPcsPerHour, 72),
           m_newPcsPerHour,
           QStringLiteral("1つのアドレスから1時間に登録できる新しいパソコンの数（0：制限なし）"));
    setTip(placeRow(this, kRightLabel, kRightControl, 8, QStringLiteral("メトリクス公開"),
                    m_metrics, 72),
           m_metrics, QStringLiteral("GET /metrics に答えるかどうか（無：404 を返します）"));
    // Below the group names (which take five rows).
    m_databaseUrl->setReadOnly(true);
    m_databaseUrl->setPlaceholderText(QStringLiteral("（なし：ファイルに保存）"));
    setTip(placeRow(this, kLeftLabel, kLeftControl, 11, QStringLiteral("データベースURL"),
                    m_databaseUrl, 220),
           m_databaseUrl,
           QStringLiteral(
               "設定ファイルの databaseUrl でのみ設定できます（パスワードは表示しません）"));
    const int keysTop = kFirstTop + 9 * kRowStep;
    auto* keysLabel = new QLabel(QStringLiteral("キーのあるパソコン"), this);
    keysLabel->setGeometry(kRightLabel, keysTop + 3, 212, 16);
    m_pcKeys->setGeometry(kRightLabel, keysTop + 22, 212, 52);
    m_forgetPcKey->setGeometry(kRightLabel, keysTop + 78, 72, 24);
    const int buttonsTop = kClientSize.height() - 42;
    m_startup->setGeometry(kLeftLabel, buttonsTop, 150, 28);
    m_ok->setGeometry(440, buttonsTop, 90, 28);
    m_cancel->setGeometry(542, buttonsTop, 90, 28);

    QWidget* const order[] = {m_dataFileName,
                              m_backupFileName,
                              m_pcCheckFileName,
                              m_macAddrCheckFileName,
                              m_logFileName,
                              m_groupNames,
                              m_databaseUrl,
                              m_pcNameCheck,
                              m_macAddrCheck,
                              m_dataPreservationDays,
                              m_backupPreservationDays,
                              m_backupIntervalTime,
                              m_logDeleteDays,
                              m_port,
                              m_newPcsPerHour,
                              m_metrics,
                              m_pcKeys,
                              m_forgetPcKey,
                              m_ok,
                              m_cancel,
                              m_startup};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(m_ok, &QPushButton::clicked, this, &Tfm_ServerConfig::bt_okClick);
    connect(m_cancel, &QPushButton::clicked, this, &Tfm_ServerConfig::bt_cancelClick);
    connect(m_startup, &QPushButton::clicked, this, &Tfm_ServerConfig::bt_startupClick);
    connect(m_forgetPcKey, &QPushButton::clicked, this, &Tfm_ServerConfig::bt_forgetPcKeyClick);
    FormCreate();
}

void Tfm_ServerConfig::FormCreate() {
    setFields(configFieldsOf(m_server.settings()));
    fillPcKeys();
}

void Tfm_ServerConfig::showEvent(QShowEvent* event) {
    // PCs bind keys while the server runs.
    fillPcKeys();
    QWidget::showEvent(event);
}

void Tfm_ServerConfig::fillPcKeys() {
    m_pcKeys->clear();
    for (const BoundPc& pc : m_server.boundPcs()) {
        // The MAC address names the PC; a PC without one is named by its host name.
        const QString name = pc.macAddr.isEmpty() ? pc.hostName : pc.macAddr;
        auto* item = new QListWidgetItem(
            QStringLiteral("%1  %2  %3").arg(name, pc.hostName, datetime::format(pc.boundAt)),
            m_pcKeys);
        item->setData(Qt::UserRole, name);
    }
    m_forgetPcKey->setEnabled(m_pcKeys->count() > 0);
}

void Tfm_ServerConfig::bt_forgetPcKeyClick() {
    const QListWidgetItem* item = m_pcKeys->currentItem();
    if (item == nullptr)
        return;
    const QString pc = item->data(Qt::UserRole).toString();
    if (!m_dialogs.question(this, QStringLiteral("パソコン %1 のキーを解除しますか？\n"
                                                 "次の接続で新しいキーが登録されます。")
                                      .arg(pc)))
        return;
    try {
        m_server.forgetPcKey(pc);
    } catch (const std::exception& error) {
        m_dialogs.error(this, errorMessage(error));
    }
    fillPcKeys();
}

ServerConfigFields Tfm_ServerConfig::fields() const {
    ServerConfigFields f;
    f.dataFileName = m_dataFileName->text();
    f.backupFileName = m_backupFileName->text();
    f.pcCheckFileName = m_pcCheckFileName->text();
    f.macAddrCheckFileName = m_macAddrCheckFileName->text();
    f.logFileName = m_logFileName->text();
    f.groupNames = m_groupNames->toPlainText();
    f.pcNameCheck = m_pcNameCheck->currentIndex();
    f.macAddrCheck = m_macAddrCheck->currentIndex();
    f.dataPreservationDays = m_dataPreservationDays->currentText();
    f.backupPreservationDays = m_backupPreservationDays->currentText();
    f.backupIntervalTime = m_backupIntervalTime->currentText();
    f.logDeleteDays = m_logDeleteDays->currentText();
    f.port = m_port->currentText();
    f.newPcsPerHour = m_newPcsPerHour->currentText();
    f.metrics = m_metrics->currentIndex();
    f.databaseUrl = m_databaseUrl->text();
    return f;
}

void Tfm_ServerConfig::setFields(const ServerConfigFields& f) {
    m_dataFileName->setText(f.dataFileName);
    m_backupFileName->setText(f.backupFileName);
    m_pcCheckFileName->setText(f.pcCheckFileName);
    m_macAddrCheckFileName->setText(f.macAddrCheckFileName);
    m_logFileName->setText(f.logFileName);
    m_groupNames->setPlainText(f.groupNames);
    // A value without an item leaves no item selected.
    m_pcNameCheck->setCurrentIndex(f.pcNameCheck < m_pcNameCheck->count() ? f.pcNameCheck : -1);
    m_macAddrCheck->setCurrentIndex(f.macAddrCheck < m_macAddrCheck->count() ? f.macAddrCheck : -1);
    setComboText(m_dataPreservationDays, f.dataPreservationDays);
    setComboText(m_backupPreservationDays, f.backupPreservationDays);
    setComboText(m_backupIntervalTime, f.backupIntervalTime);
    setComboText(m_logDeleteDays, f.logDeleteDays);
    setComboText(m_port, f.port);
    setComboText(m_newPcsPerHour, f.newPcsPerHour);
    m_metrics->setCurrentIndex(f.metrics < m_metrics->count() ? f.metrics : -1);
    m_databaseUrl->setText(f.databaseUrl);
}

void Tfm_ServerConfig::bt_okClick() {
    try {
        applyServerConfig(fields(), m_server, m_moveService, m_moveDataLock);
    } catch (const std::exception& error) {
        m_dialogs.error(this, errorMessage(error));
        return;
    }
    hide();
}

void Tfm_ServerConfig::bt_cancelClick() {
    setFields(configFieldsOf(m_server.settings()));
    hide();
}

void Tfm_ServerConfig::bt_startupClick() {
    qelm::bt_startupClick(m_dialogs, this);
}

} // namespace qelm::server
