/*
 * Accepts TCP connections on one address and port in a background thread, keeping each accepted
 * socket open and counting it in m_iAccepted, without reading from it. Close() stops the thread
 * through a wake pipe, joins it, then closes every socket; Listen() and the destructor both call
 * it.
 */
#include "tcpsink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

TcpSink::~TcpSink() {
    Close();
}

bool TcpSink::Listen(const QString& address, quint16 port) {
    Close();
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &addr.sin_addr) != 1)
        return false;
    m_iListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_iListenFd < 0)
        return false;
    const int iOn = 1;
    ::setsockopt(m_iListenFd, SOL_SOCKET, SO_REUSEADDR, &iOn, sizeof(iOn));
    // Any failure here goes through Close() before the thread starts.
    if (::bind(m_iListenFd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(m_iListenFd, 16) != 0 || ::pipe2(m_aiWakePipe, O_CLOEXEC) != 0) {
        Close();
        return false;
    }
    m_thread = std::thread(&TcpSink::Run, this);
    return true;
}

void TcpSink::Run() {
    for (;;) {
        pollfd fds[2] = {{m_iListenFd, POLLIN, 0}, {m_aiWakePipe[0], POLLIN, 0}};
        // With no timeout, the thread sleeps until a connection or the wake byte from Close()
        // arrives; a wake byte ends it even when a connection is waiting.
        const int iReady = ::poll(fds, 2, -1);
        if (iReady < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) != 0) {
            const int iFd = ::accept4(m_iListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (iFd >= 0) {
                // m_listClientFds is written only here while the thread runs and read by Close()
                // only after join(), so no lock guards it.
                m_listClientFds.push_back(iFd);
                m_iAccepted.fetch_add(1);
            }
        }
    }
}

void TcpSink::Close() {
    if (m_thread.joinable()) {
        const char c = 'q';
        while (::write(m_aiWakePipe[1], &c, 1) < 0 && errno == EINTR) {
        }
        m_thread.join();
    }
    for (int iFd : m_listClientFds)
        ::close(iFd);
    m_listClientFds.clear();
    for (int* pFd : {&m_iListenFd, &m_aiWakePipe[0], &m_aiWakePipe[1]}) {
        if (*pFd >= 0)
            ::close(*pFd);
        *pFd = -1;
    }
}
