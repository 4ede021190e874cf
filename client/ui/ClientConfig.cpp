#include "client/ui/ClientConfig.h"

#include "platform/dialogs/Dialogs.h"
#include "ui_common/BusyWindow.h"
#include "ui_common/FormValues.h"
#include "ui_common/StartupRegistration.h"
#include "ui_common/WindowFont.h"

#include <QLabel>
#include <algorithm>
#include <iterator>

namespace qelm {
namespace {

constexpr int kLabelLeft = 24;
constexpr int kControlLeft = 170;
constexpr int kFirstTop = 16;
constexpr int kRowStep = 28;
constexpr int kRowHeight = 22;

QComboBox* comboBox(QWidget* parent, const QStringList& items, bool enabled) {
    auto* box = new QComboBox(parent);
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->addItems(items);
    box->setEnabled(enabled);
    return box;
}

// The label of row `row` and its control, both greyed when the control is disabled.
void placeRow(QWidget* window, int row, const QString& label, QWidget* control, int width,
              int height = kRowHeight) {
    const int top = kFirstTop + row * kRowStep;
    auto* text = new QLabel(label, window);
    text->setGeometry(kLabelLeft, top + 3, kControlLeft - kLabelLeft - 8, 16);
    text->setEnabled(control->isEnabled());
    control->setGeometry(kControlLeft, top, width, height);
}

// The choices of 表示方法 and the AlertStyle values they stand for, in list order.
const AlertPresentation kAlertStyles[] = {AlertPresentation::Auto, AlertPresentation::Window,
                                          AlertPresentation::Desktop};

QComboBox* alertStyleBox(QWidget* parent) {
    auto* box = new QComboBox(parent);
    box->addItem(QStringLiteral("自動"));
    box->addItem(QStringLiteral("ウィンドウ"));
    box->addItem(QStringLiteral("デスクトップ通知"));
    return box;
}

// Sets an editable combo box's text without choosing one of its items.
void setComboText(QComboBox* box, const QString& text) {
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

} // namespace

Tfm_config2::Tfm_config2(TClientLogic& logic, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent)
    , m_logic(logic)
    , m_dialogs(dialogs)
    , m_hostName(new QLineEdit(this))
    , m_port(comboBox(this,
                      {QStringLiteral("8070"), QStringLiteral("8071"), QStringLiteral("8072"),
                       QStringLiteral("8073"), QStringLiteral("8074"), QStringLiteral("8075"),
                       QStringLiteral("8076"), QStringLiteral("8077"), QStringLiteral("8078"),
                       QStringLiteral("8079")},
                      true))
    , m_checkInterval(
          comboBox(this, {QStringLiteral("15"), QStringLiteral("30"), QStringLiteral("60")}, false))
    , m_logFileName(new QLineEdit(this))
    , m_logDeleteDays(comboBox(this,
                               {QStringLiteral("30"), QStringLiteral("60"), QStringLiteral("180"),
                                QStringLiteral("400")},
                               false))
    , m_groupName(comboBox(this, {}, true))
    , m_sender(new QLineEdit(this))
    , m_keywords(new QPlainTextEdit(this))
    , m_alertStyle(alertStyleBox(this))
    , m_startup(new QPushButton(kStartupButtonText, this))
    , m_ok(new QPushButton(QStringLiteral("OK"), this))
    , m_cancel(new QPushButton(QStringLiteral("キャンセル"), this)) {
    setObjectName(QStringLiteral("fm_config2"));
    setWindowTitle(QStringLiteral("設定 V1.2"));
    setFont(windowFontPoints(kFontPoints));
    setFixedSize(kClientSize);

    m_hostName->setObjectName(QStringLiteral("ed_HostName"));
    m_port->setObjectName(QStringLiteral("ed_Port"));
    m_checkInterval->setObjectName(QStringLiteral("ed_checkInterval"));
    m_logFileName->setObjectName(QStringLiteral("ed_LogFileName"));
    m_logFileName->setEnabled(false);
    m_logDeleteDays->setObjectName(QStringLiteral("ed_LogDeleteDays"));
    m_groupName->setObjectName(QStringLiteral("ed_groupName"));
    m_sender->setObjectName(QStringLiteral("ed_sender"));
    m_keywords->setObjectName(QStringLiteral("mm_Keyword"));
    m_keywords->setTabChangesFocus(true);
    m_alertStyle->setObjectName(QStringLiteral("cb_alertStyle"));
    m_startup->setObjectName(QStringLiteral("bt_startup"));
    m_ok->setObjectName(QStringLiteral("bt_OK"));
    m_cancel->setObjectName(QStringLiteral("bt_Cancel"));

    placeRow(this, 0, QStringLiteral("サーバーURL"), m_hostName, 300);
    placeRow(this, 1, QStringLiteral("ポート番号"), m_port, 100);
    placeRow(this, 2, QStringLiteral("チェック間隔（秒）"), m_checkInterval, 100);
    placeRow(this, 3, QStringLiteral("ログファイル名"), m_logFileName, 300);
    placeRow(this, 4, QStringLiteral("ログ保存期限"), m_logDeleteDays, 100);
    placeRow(this, 5, QStringLiteral("グループ名"), m_groupName, 200);
    placeRow(this, 6, QStringLiteral("利用者名"), m_sender, 200);
    placeRow(this, 7, QStringLiteral("表示方法"), m_alertStyle, 200);
    placeRow(this, 8, QStringLiteral("キーワード"), m_keywords, 300, 92);
    m_startup->setGeometry(kLabelLeft, 345, 150, 28);
    m_ok->setGeometry(282, 345, 90, 28);
    m_cancel->setGeometry(386, 345, 90, 28);

    QWidget* const order[] = {m_hostName,      m_port,     m_checkInterval, m_logFileName,
                              m_logDeleteDays, m_ok,       m_cancel,        m_sender,
                              m_groupName,     m_keywords, m_alertStyle,    m_startup};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);

    connect(m_ok, &QPushButton::clicked, this, &Tfm_config2::bt_OKClick);
    connect(m_cancel, &QPushButton::clicked, this, &Tfm_config2::bt_CancelClick);
    connect(m_startup, &QPushButton::clicked, this, &Tfm_config2::bt_startupClick);
    FormCreate();
}

void Tfm_config2::FormCreate() {
    QString reply;
    {
        const BusyWindow busy(this);
        m_logic.getGroupName(reply);
    }
    m_groupName->addItems(groupNamesOf(reply));
    setFields(configFieldsOf(m_logic));
}

ClientConfigFields Tfm_config2::fields() const {
    return {
        m_hostName->text(),
        m_port->currentText(),
        m_checkInterval->currentText(),
        m_logFileName->text(),
        m_logDeleteDays->currentText(),
        m_groupName->currentText(),
        m_sender->text(),
        m_keywords->toPlainText(),
        ClientSettings::alertStyleName(kAlertStyles[std::max(0, m_alertStyle->currentIndex())])};
}

void Tfm_config2::setFields(const ClientConfigFields& fields) {
    setComboText(m_checkInterval, fields.checkInterval);
    setComboText(m_groupName, fields.groupName);
    m_hostName->setText(fields.hostName);
    m_keywords->setPlainText(fields.keywords);
    setComboText(m_logDeleteDays, fields.logDeleteDays);
    m_logFileName->setText(fields.logFileName);
    setComboText(m_port, fields.port);
    m_sender->setText(fields.sender);
    ClientSettings chosen;
    chosen.cc_AlertStyle = fields.alertStyle;
    const auto* at =
        std::find(std::begin(kAlertStyles), std::end(kAlertStyles), chosen.alertPresentation());
    m_alertStyle->setCurrentIndex(static_cast<int>(at - std::begin(kAlertStyles)));
}

void Tfm_config2::bt_OKClick() {
    try {
        const BusyWindow busy(this);
        takeConfigFields(fields(), m_logic);
        restartClient(m_logic);
    } catch (const std::exception& error) {
        m_dialogs.error(this, errorMessage(error));
        return;
    }
    hide();
    Q_EMIT restarted();
}

void Tfm_config2::bt_CancelClick() {
    setFields(configFieldsOf(m_logic));
    hide();
}

void Tfm_config2::bt_startupClick() {
    qelm::bt_startupClick(m_dialogs, this);
}

} // namespace qelm
