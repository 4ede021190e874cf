/*
 * Uses a socket pair as a self-pipe: the signal handler writes the signal number as one byte into
 * one end, and a QSocketNotifier on the other end reads it in the event loop and emits
 * terminationRequested. The write end sits in a global because the handler receives no object.
 */
#include "platform/shell/TerminationSignals.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace qelm {
namespace {

int g_writeFd = -1;

extern "C" void onSignal(int signalNumber) {
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Only async-signal-safe calls here: hand the number to the event loop.
    [[maybe_unused]] const auto written = ::write(g_writeFd, &byte, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent) {
    // If the pair cannot be created, no handler is installed and both signals keep their default
    // action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, m_fds) != 0)
        return;
    g_writeFd = m_fds[0];
    m_notifier = std::make_unique<QSocketNotifier>(m_fds[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readSignal);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// The default actions come back before the write end is cleared and closed, so no handler runs
// with a closed descriptor.
TerminationSignals::~TerminationSignals() {
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    m_notifier.reset();
    g_writeFd = -1;
    for (int fd : m_fds)
        if (fd >= 0)
            ::close(fd);
}

void TerminationSignals::readSignal() {
    unsigned char byte = 0;
    // Each activation reads one byte, that is, one signal number.
    if (::read(m_fds[1], &byte, 1) == 1)
        Q_EMIT terminationRequested(byte);
}

} // namespace qelm
