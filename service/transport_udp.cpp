// Network transport: one UDP datagram to port 9300 of the printer (IPv4 or IPv6) and one
// datagram back.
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
// Shortest datagram from the printer that counts as a reply. A shorter one from the right host
// ends the wait as UdpNoReply instead of being skipped.
constexpr int c_iMinReply = 8;

const unsigned char c_szStdRequest[15] = {0xA5, 0x00, 0x0C, 0x50, 0xE0, 0x74, 0x08, 0x03,
                                          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const unsigned char c_szCancelRequest[8] = {0xA1, 0x34, 0x00, 0x00, 0x00, 0x00, 0xF9, 0x03};
const unsigned char c_szQueryItems[11] = {0x05, 0x00, 0x06, 0x00, 0x07, 0x00,
                                          0x09, 0x00, 0x0C, 0x00, 0x1D};

// One address of the printer: port 9300 of an IPv4 or IPv6 address.
struct stPrinterAddr {
    sockaddr_storage addr{};
    // Number of bytes of addr that are filled, as getaddrinfo gave them; passed to sendto as the
    // address length.
    socklen_t len = 0;
    int Family() const { return addr.ss_family; }
    const sockaddr* Sockaddr() const { return reinterpret_cast<const sockaddr*>(&addr); }
};

// The printer's addresses to try, in order: a numeric address as it stands (an IPv6 one with or
// without its brackets), otherwise the host name's first IPv4 address, then its first IPv6
// address. Empty when there is none.
std::vector<stPrinterAddr> ResolvePrinter(const QString& strPort) {
    std::vector<stPrinterAddr> list;
    QByteArray baHost = strPort.toUtf8();
    // Brackets are stripped only when something lies between them: "[::1]" becomes "::1", while
    // "[]" is left as it is.
    if (baHost.size() > 2 && baHost.startsWith('[') && baHost.endsWith(']'))
        baHost = baHost.mid(1, baHost.size() - 2);
    // getaddrinfo reads a C string, so an embedded NUL would cut the name short; such a port is
    // refused.
    if (baHost.isEmpty() || baHost.contains('\0'))
        return list;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // The service is the numeric port, so no service-name lookup is done.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* pResult = nullptr;
    const QByteArray baService = QByteArray::number(c_iPrinterPort);
    if (getaddrinfo(baHost.constData(), baService.constData(), &hints, &pResult) != 0 ||
        pResult == nullptr)
        return list;
    // At most one address per family, IPv4 first. For example, a host with two IPv4 addresses and
    // one IPv6 address yields the first IPv4 address, then the IPv6 one.
    for (const int iFamily : {AF_INET, AF_INET6}) {
        for (const addrinfo* p = pResult; p != nullptr; p = p->ai_next) {
            // Entries with no address, or with a length that would not fit sockaddr_storage, are
            // skipped, so the memcpy below stays within entry.addr.
            if (p->ai_family != iFamily || p->ai_addr == nullptr || p->ai_addrlen <= 0 ||
                p->ai_addrlen > static_cast<socklen_t>(sizeof(sockaddr_storage)))
                continue;
            stPrinterAddr entry;
            std::memcpy(&entry.addr, p->ai_addr, p->ai_addrlen);
            entry.len = p->ai_addrlen;
            list.push_back(entry);
            break;
        }
    }
    freeaddrinfo(pResult);
    return list;
}

// Whether a datagram's sender is the printer's address (any port).
bool SameHost(const sockaddr_storage& from, socklen_t fromLen, const stPrinterAddr& printer) {
    if (from.ss_family != printer.Family())
        return false;
    // The length check keeps the cast from reading past what recvfrom filled in.
    if (from.ss_family == AF_INET) {
        if (fromLen < static_cast<socklen_t>(sizeof(sockaddr_in)))
            return false;
        return reinterpret_cast<const sockaddr_in&>(from).sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in&>(printer.addr).sin_addr.s_addr;
    }
    if (from.ss_family == AF_INET6) {
        if (fromLen < static_cast<socklen_t>(sizeof(sockaddr_in6)))
            return false;
        // Only the 16-byte address is compared; scope id and flow info are ignored.
        return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(from).sin6_addr,
                           &reinterpret_cast<const sockaddr_in6&>(printer.addr).sin6_addr,
                           sizeof(in6_addr)) == 0;
    }
    return false;
}

// Closes the socket on every way out.
class UdpSocket {
public:
    // A failed socket() leaves m_iFd negative. Callers check Fd() before use, and the destructor
    // closes only a valid descriptor.
    explicit UdpSocket(int iFamily) : m_iFd(socket(iFamily, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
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

// Sends the request to one address and receives one datagram into buf. Ok with the received
// length (at least 8) in iRecvLen, or why not.
enTransportResult ExchangeWith(const stPrinterAddr& addr, const unsigned char* request,
                               size_t requestLen, unsigned char* buf, size_t bufSize,
                               int& iRecvLen) {
    iRecvLen = 0;
    UdpSocket sock(addr.Family());
    if (sock.Fd() < 0)
        return enTransportResult::UdpNoSocket;
    ssize_t iSent;
    // A send interrupted by a signal is retried. Any other failure, or a partial send, is
    // UdpSendFailed.
    do {
        iSent = sendto(sock.Fd(), request, requestLen, 0, addr.Sockaddr(), addr.len);
    } while (iSent < 0 && errno == EINTR);
    if (iSent != static_cast<ssize_t>(requestLen))
        return enTransportResult::UdpSendFailed;
    timeval tv{};
    // Set after the send, for the first wait only; later waits get whatever remains of the 2 s.
    tv.tv_sec = 2;
    tv.tv_usec = 0;
    if (setsockopt(sock.Fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
        return enTransportResult::UdpNoTimeout;
    // Only a datagram from the printer's address is its answer: anything another sender puts
    // on this socket meanwhile is dropped, and the wait goes on for what is left of the 2 s.
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        // Cleared before each receive, so bytes from a dropped datagram never stay in buf.
        std::memset(buf, 0, bufSize);
        sockaddr_storage from{};
        socklen_t fromLen = sizeof(from);
        const ssize_t iRecv =
            recvfrom(sock.Fd(), buf, bufSize, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // With SO_RCVTIMEO a timeout shows up as a negative return with EAGAIN or EWOULDBLOCK, so
        // it ends here as UdpNoReply. EINTR falls through to recompute the time left.
        if (iRecv < 0 && errno != EINTR)
            return enTransportResult::UdpNoReply;
        if (iRecv >= 0 && SameHost(from, fromLen, addr)) {
            if (iRecv < c_iMinReply)
                return enTransportResult::UdpNoReply;
            iRecvLen = static_cast<int>(iRecv);
            return enTransportResult::Ok;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        // Microseconds left of the 2 s budget. For example, 1.3 s elapsed leaves 700000, which is
        // set as tv_sec 0 and tv_usec 700000.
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

// The exchange with the first of the printer's addresses that answers; the result of the last
// one tried when none does.
enTransportResult Exchange(const std::vector<stPrinterAddr>& addrs, const unsigned char* request,
                           size_t requestLen, unsigned char* buf, size_t bufSize, int& iRecvLen) {
    // Stays BadPort only when addrs is empty; otherwise it holds the result of the last address
    // tried.
    enTransportResult enResult = enTransportResult::BadPort;
    for (const stPrinterAddr& addr : addrs) {
        enResult = ExchangeWith(addr, request, requestLen, buf, bufSize, iRecvLen);
        if (enResult == enTransportResult::Ok)
            break;
    }
    return enResult;
}

} // namespace

namespace UdpTransport {

enTransportResult RequestStatusZR(const QString& strPort, std::vector<unsigned char>& reply) {
    reply.clear();
    if (strPort.isEmpty())
        return enTransportResult::BadPort;

    // After GenerateCmd succeeds, the data, then the length, then the CRC are set in that order. A
    // failing GenerateCmd is reported as BadPort.
    DUD::CCmd cmd(512);
    if (!cmd.GenerateCmd(0x01, 0x00, 0x05, 0x01))
        return enTransportResult::BadPort;
    cmd.SetCmdData(c_szQueryItems, sizeof(c_szQueryItems));
    cmd.SetCmdLength();
    cmd.SetCmdCRC();

    const std::vector<stPrinterAddr> addr = ResolvePrinter(strPort);
    if (addr.empty())
        return enTransportResult::BadPort;

    // The datagram is received behind c_iStatusLeadBytes zero bytes, so the returned vector has
    // the status file's lead in front of the frame.
    std::vector<unsigned char> szBuf(c_iStatusLeadBytes + c_iStatusMaxReply, 0);
    int iRecv = 0;
    const enTransportResult enResult =
        Exchange(addr, cmd.Buffer(), static_cast<size_t>(cmd.Length()),
                 szBuf.data() + c_iStatusLeadBytes, c_iStatusMaxReply, iRecv);
    if (enResult != enTransportResult::Ok)
        return enResult;

    // The received bytes are copied into the parser's own buffer, sized from iRecv, before
    // CheckResult tests them. A parser without a buffer counts as no reply.
    DUD::CParse parse(cmd, static_cast<quint64>(iRecv));
    if (parse.Buffer() == nullptr)
        return enTransportResult::UdpNoReply;
    std::memcpy(parse.Buffer(), szBuf.data() + c_iStatusLeadBytes, static_cast<size_t>(iRecv));
    if (!parse.CheckResult(static_cast<quint64>(iRecv))) {
        QLOG("CheckResult failed: Invalid response data.");
        return enTransportResult::UdpNoReply;
    }
    // Cut to the lead plus the bytes received; for example, 40 received bytes give a reply of
    // c_iStatusLeadBytes + 40 bytes.
    szBuf.resize(static_cast<size_t>(iRecv + c_iStatusLeadBytes));
    reply.swap(szBuf);
    return enTransportResult::Ok;
}

enTransportResult RequestStatus(const QString& strPort, std::vector<unsigned char>& reply) {
    reply.clear();
    if (strPort.isEmpty())
        return enTransportResult::BadPort;
    const std::vector<stPrinterAddr> addr = ResolvePrinter(strPort);
    if (addr.empty())
        return enTransportResult::BadPort;

    // No lead here: the datagram goes to the front of the buffer and is returned as it was
    // received.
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
    const std::vector<stPrinterAddr> addr = ResolvePrinter(strPort);
    if (addr.empty())
        return enTransportResult::BadPort;
    // The cancel goes to the first address it can be sent to.
    enTransportResult enResult = enTransportResult::UdpSendFailed;
    for (const stPrinterAddr& entry : addr) {
        UdpSocket sock(entry.Family());
        if (sock.Fd() < 0) {
            enResult = enTransportResult::UdpNoSocket;
            continue;
        }
        ssize_t iSent;
        do {
            iSent = sendto(sock.Fd(), c_szCancelRequest, sizeof(c_szCancelRequest), 0,
                           entry.Sockaddr(), entry.len);
        } while (iSent < 0 && errno == EINTR);
        // Only a whole datagram counts as sent. No reply is read, so Ok means only that the
        // datagram left this host.
        if (iSent == static_cast<ssize_t>(sizeof(c_szCancelRequest))) {
            enResult = enTransportResult::Ok;
            break;
        }
        enResult = enTransportResult::UdpSendFailed;
    }
    if (enResult != enTransportResult::Ok)
        return enResult;
    QLOG("cancel job\n");
    return enTransportResult::Ok;
}

} // namespace UdpTransport
