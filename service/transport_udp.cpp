// Network transport: one UDP datagram to port 9300 of the printer and one datagram back.
#include "transport_udp.h"

#include "dud.h"
#include "statusfile.h"
#include "utillog.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

constexpr quint16 c_iPrinterPort = 9300;
constexpr int c_iMinReply = 8;

const unsigned char c_szStdRequest[15] = {0xA5, 0x00, 0x0C, 0x50, 0xE0, 0x74, 0x08, 0x03,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const unsigned char c_szCancelRequest[8] = {0xA1, 0x34, 0x00, 0x00, 0x00, 0x00, 0xF9, 0x03};
const unsigned char c_szQueryItems[11] = {0x05, 0x00, 0x06, 0x00, 0x07, 0x00,
                                          0x09, 0x00, 0x0C, 0x00, 0x1D};

// The printer's IPv4 address: a dotted address as it stands, otherwise the host name resolved
// to its first IPv4 address. False when there is none.
bool ResolvePrinter(const QString& strPort, sockaddr_in& addr) {
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(c_iPrinterPort);
    const QByteArray baHost = strPort.toLatin1();
    if (baHost.isEmpty() || baHost.contains('\0'))
        return false;
    if (inet_pton(AF_INET, baHost.constData(), &addr.sin_addr) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* pResult = nullptr;
    if (getaddrinfo(baHost.constData(), nullptr, &hints, &pResult) != 0 || pResult == nullptr)
        return false;
    bool bFound = false;
    for (const addrinfo* p = pResult; p != nullptr; p = p->ai_next) {
        if (p->ai_family == AF_INET && p->ai_addr != nullptr &&
            p->ai_addrlen >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
            addr.sin_addr = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr;
            bFound = true;
            break;
        }
    }
    freeaddrinfo(pResult);
    return bFound;
}

// Closes the socket on every way out.
class UdpSocket {
public:
    UdpSocket() : m_iFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~UdpSocket() {
        if (m_iFd >= 0)
            close(m_iFd);
    }
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    int Fd() const { return m_iFd; }

private:
    int m_iFd;
};

// Sends the request and receives one datagram into buf. Ok with the received length (at least
// 8) in iRecvLen, or why not.
enTransportResult Exchange(const sockaddr_in& addr, const unsigned char* request, size_t requestLen,
                           unsigned char* buf, size_t bufSize, int& iRecvLen) {
    iRecvLen = 0;
    UdpSocket sock;
    if (sock.Fd() < 0)
        return enTransportResult::UdpNoSocket;
    ssize_t iSent;
    do {
        iSent = sendto(sock.Fd(), request, requestLen, 0, reinterpret_cast<const sockaddr*>(&addr),
                       sizeof(addr));
    } while (iSent < 0 && errno == EINTR);
    if (iSent != static_cast<ssize_t>(requestLen))
        return enTransportResult::UdpSendFailed;
    timeval tv{};
    tv.tv_sec = 2;
    tv.tv_usec = 0;
    if (setsockopt(sock.Fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
        return enTransportResult::UdpNoTimeout;
    // Only a datagram from the printer's address is its answer: anything another sender puts
    // on this socket meanwhile is dropped, and the wait goes on for what is left of the 2 s.
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        std::memset(buf, 0, bufSize);
        sockaddr_in from{};
        socklen_t fromLen = sizeof(from);
        const ssize_t iRecv =
            recvfrom(sock.Fd(), buf, bufSize, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (iRecv < 0 && errno != EINTR)
            return enTransportResult::UdpNoReply;
        if (iRecv >= 0 && fromLen >= static_cast<socklen_t>(sizeof(from)) &&
            from.sin_family == AF_INET && from.sin_addr.s_addr == addr.sin_addr.s_addr) {
            if (iRecv < c_iMinReply)
                return enTransportResult::UdpNoReply;
            iRecvLen = static_cast<int>(iRecv);
            return enTransportResult::Ok;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long long iLeftUs = 2000000LL - (now.tv_sec - start.tv_sec) * 1000000LL -
                                  (now.tv_nsec - start.tv_nsec) / 1000;
        if (iLeftUs <= 0)
            return enTransportResult::UdpNoReply;
        tv.tv_sec = static_cast<time_t>(iLeftUs / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(iLeftUs % 1000000);
        if (setsockopt(sock.Fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
            return enTransportResult::UdpNoReply;
    }
}

} // namespace

namespace UdpTransport {

enTransportResult RequestStatusZR(const QString& strPort, std::vector<unsigned char>& reply) {
    reply.clear();
    if (strPort.isEmpty())
        return enTransportResult::BadPort;

    DUD::CCmd cmd(512);
    if (!cmd.GenerateCmd(0x01, 0x00, 0x05, 0x01))
        return enTransportResult::BadPort;
    cmd.SetCmdData(c_szQueryItems, sizeof(c_szQueryItems));
    cmd.SetCmdLength();
    cmd.SetCmdCRC();

    sockaddr_in addr;
    if (!ResolvePrinter(strPort, addr))
        return enTransportResult::BadPort;

    std::vector<unsigned char> szBuf(c_iStatusLeadBytes + c_iStatusMaxReply, 0);
    int iRecv = 0;
    const enTransportResult enResult =
        Exchange(addr, cmd.Buffer(), static_cast<size_t>(cmd.Length()),
                 szBuf.data() + c_iStatusLeadBytes, c_iStatusMaxReply, iRecv);
    if (enResult != enTransportResult::Ok)
        return enResult;

    DUD::CParse parse(cmd, static_cast<quint64>(iRecv));
    if (parse.Buffer() == nullptr)
        return enTransportResult::UdpNoReply;
    std::memcpy(parse.Buffer(), szBuf.data() + c_iStatusLeadBytes, static_cast<size_t>(iRecv));
    if (!parse.CheckResult(static_cast<quint64>(iRecv))) {
        QLOG("CheckResult failed: Invalid response data.");
        return enTransportResult::UdpNoReply;
    }
    szBuf.resize(static_cast<size_t>(iRecv + c_iStatusLeadBytes));
    reply.swap(szBuf);
    return enTransportResult::Ok;
}

enTransportResult RequestStatus(const QString& strPort, std::vector<unsigned char>& reply) {
    reply.clear();
    if (strPort.isEmpty())
        return enTransportResult::BadPort;
    sockaddr_in addr;
    if (!ResolvePrinter(strPort, addr))
        return enTransportResult::BadPort;

    std::vector<unsigned char> szBuf(c_iStatusMaxReply, 0);
    int iRecv = 0;
    const enTransportResult enResult =
        Exchange(addr, c_szStdRequest, sizeof(c_szStdRequest), szBuf.data(), szBuf.size(), iRecv);
    if (enResult != enTransportResult::Ok)
        return enResult;
    szBuf.resize(static_cast<size_t>(iRecv));
    reply.swap(szBuf);
    return enTransportResult::Ok;
}

enTransportResult CancelJob(const QString& strPort) {
    QLOG("strPort:%s\n", strPort.toUtf8().constData());
    if (strPort.isEmpty())
        return enTransportResult::BadPort;
    sockaddr_in addr;
    if (!ResolvePrinter(strPort, addr))
        return enTransportResult::BadPort;
    UdpSocket sock;
    if (sock.Fd() < 0)
        return enTransportResult::UdpNoSocket;
    ssize_t iSent;
    do {
        iSent = sendto(sock.Fd(), c_szCancelRequest, sizeof(c_szCancelRequest), 0,
                       reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    } while (iSent < 0 && errno == EINTR);
    if (iSent != static_cast<ssize_t>(sizeof(c_szCancelRequest)))
        return enTransportResult::UdpSendFailed;
    QLOG("cancel job\n");
    return enTransportResult::Ok;
}

} // namespace UdpTransport
