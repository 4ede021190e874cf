#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <mutex>

namespace qelm::test {

// Takes the Qt messages of this process while it lives, from any thread, instead of printing
// them, and keeps those of one type as "category: text" lines. Logging rules set through
// QLoggingCategory::setFilterRules are dropped again at its end.
class CapturedMessages {
public:
    explicit CapturedMessages(QtMsgType type = QtWarningMsg);
    ~CapturedMessages();
    CapturedMessages(const CapturedMessages&) = delete;
    CapturedMessages& operator=(const CapturedMessages&) = delete;

    QStringList lines() const;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

    const QtMsgType m_type;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace qelm::test
