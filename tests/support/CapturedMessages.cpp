/*
 * Sends this process's Qt log messages to the one live CapturedMessages object. A static handler
 * finds that object through an atomic pointer, so messages from any thread are taken. The
 * constructor installs the handler and keeps the previous one, and the destructor puts the
 * previous one back.
 */
#include "tests/support/CapturedMessages.h"

#include <QLoggingCategory>
#include <atomic>

namespace qelm::test {
namespace {

// Holds one object at a time: a second instance replaces the first here, and destroying either one
// clears it.
std::atomic<CapturedMessages*> current{nullptr};

} // namespace

CapturedMessages::CapturedMessages(QtMsgType type)
    : m_type(type) {
    current = this;
    m_previous = qInstallMessageHandler(&CapturedMessages::handle);
}

CapturedMessages::~CapturedMessages() {
    qInstallMessageHandler(m_previous);
    current = nullptr;
    QLoggingCategory::setFilterRules(QString());
}

QStringList CapturedMessages::lines() const {
    const std::lock_guard lock(m_mutex);
    return m_lines;
}

void CapturedMessages::handle(QtMsgType type, const QMessageLogContext& context,
                              const QString& text) {
    CapturedMessages* self = current;
    if (self == nullptr || type != self->m_type)
        return;
    const std::lock_guard lock(self->m_mutex);
    self->m_lines.append(QString::fromUtf8(context.category) + QStringLiteral(": ") + text);
}

} // namespace qelm::test
