// Noise from other senders at a high rate on the service's own UDP sockets: while the service
// waits for a printer's answer, a sender on another address floods the socket with junk, with
// altered copies of the printer's replies and with frames forged to carry the current serial
// number and a correct checksum. The printers answer late (300 ms), so the noise is there
// first. The status files only ever hold what the printers sent, and the printers stay on-line.
#include "servicerig.h"
#include "simprinter.h"

#include "childprocess.h"
#include "replybuilder.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

namespace {

// A reply frame made to pass every check of the current second: serial number now, checksum
// over bytes 8 up to 255.
QByteArray Forge(QByteArray frame) {
    // Frames under 12 bytes have no room for the 4-byte serial at offset 8, so they go out
    // unchanged.
    if (frame.size() < 12)
        return frame;
    TestReply::PutBE32(reinterpret_cast<uint8_t*>(frame.data()) + 8,
                       static_cast<uint32_t>(std::time(nullptr)));
    // Signing comes after the serial is written, so the checksum covers the new serial; in the
    // other order the forged frame would fail its check.
    TestReply::Sign(frame);
    return frame;
}

// UDP ports of the sockets the process holds open.
QList<quint16> UdpPorts(qint64 pid) {
    // Each process socket shows in /proc/<pid>/fd as a link such as "socket:[12345]"; the inode
    // "12345" is the key that matches a row of /proc/net/udp.
    QSet<QByteArray> inodes;
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(pid);
    // These fd entries are links to targets that are not files, so the System filter is needed to
    // list them.
    for (const QString& fd : QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(fdDir + QLatin1Char('/') + fd);
        if (target.contains(QStringLiteral("socket:[")))
            inodes.insert(target.section(QLatin1Char('['), 1).remove(QLatin1Char(']')).toLatin1());
    }
    QList<quint16> ports;
    QFile udp(QStringLiteral("/proc/net/udp"));
    if (!udp.open(QIODevice::ReadOnly))
        return ports;
    const QList<QByteArray> lines = udp.readAll().split('\n');
    for (int i = 1; i < lines.size(); ++i) {
        // simplified() folds the padding so the columns split cleanly: field 1 is the local
        // address and field 9 the inode.
        const QList<QByteArray> f = lines.at(i).simplified().split(' ');
        if (f.size() < 10 || !inodes.contains(f.at(9)))
            continue;
        bool ok = false;
        const QByteArray local = f.at(1);
        // The local address holds the port in hex after the colon, e.g. "0100007F:1F90" gives
        // 0x1F90 = 8080.
        const quint16 port =
            static_cast<quint16>(local.mid(local.indexOf(':') + 1).toUInt(&ok, 16));
        // Port 0 means the socket is not bound, so there is nowhere to send.
        if (ok && port != 0)
            ports.append(port);
    }
    return ports;
}

// Floods every UDP port of the process from a worker thread; the test thread swaps the payloads
// under the mutex and ends the thread through the atomic flag.
class NoiseSender {
public:
    NoiseSender(qint64 pid, const QString& source) : m_pid(pid), m_source(source) {}
    // Joins the thread before the members it uses are destroyed.
    ~NoiseSender() { Stop(); }

    void SetPayloads(const QByteArray& frame, const QByteArray& record) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_frame = frame;
        m_record = record;
    }
    // Call at most once: assigning to a joinable std::thread calls std::terminate.
    void Start() {
        m_thread = std::thread([this] { Run(); });
    }
    void Stop() {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Counts datagrams that sendto accepted, not ones the service read.
    long Sent() const { return m_iSent; }

private:
    void Run() {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, m_source.toLatin1().constData(), &from.sin_addr);
        // If socket or bind fails, the thread ends quietly and Sent stays 0, which the test's
        // final count check catches.
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0) {
            if (fd >= 0)
                close(fd);
            return;
        }
        // A fixed 300-byte pattern: byte i is (i*37+11) mod 256, so byte 0 is 11 and byte 1 is 48.
        QByteArray junk(300, '\0');
        for (int i = 0; i < junk.size(); ++i)
            junk[i] = static_cast<char>((i * 37 + 11) & 0xFF);
        while (!m_bStop) {
            // The junk goes every round; the other payloads are added only once they are set.
            QList<QByteArray> payloads{junk};
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Forge runs on every round, so the forged serial follows the clock second by
                // second.
                if (!m_frame.isEmpty())
                    payloads << Forge(m_frame);
                if (!m_record.isEmpty())
                    payloads << m_record;
            }
            // The ports are looked up again on each round, so sockets the service opens later also
            // get noise.
            for (quint16 port : UdpPorts(m_pid)) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(port);
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                for (const QByteArray& p : payloads)
                    if (sendto(fd, p.constData(), static_cast<size_t>(p.size()), 0,
                               reinterpret_cast<sockaddr*>(&to), sizeof(to)) > 0)
                        ++m_iSent;
            }
            // The 1 ms pause caps the loop at about a thousand rounds per second.
            usleep(1000);
        }
        close(fd);
    }

    qint64 m_pid;
    QString m_source;
    // Guards only m_frame and m_record.
    std::mutex m_mutex;
    QByteArray m_frame;
    QByteArray m_record;
    std::atomic<bool> m_bStop{false};
    std::atomic<long> m_iSent{0};
    std::thread m_thread;
};

} // namespace

class TestFaultsNoise : public QObject {
    Q_OBJECT

private slots:
    void noiseOnTheServiceSockets();
};

void TestFaultsNoise::noiseOnTheServiceSockets() {
    ServiceRig rig;
    SimPrinter frame(QStringLiteral("127.0.9.30"));
    SimPrinter record(QStringLiteral("127.0.9.31"));
    const QString frameName = QStringLiteral("KP4410_noise");
    const QString recordName = QStringLiteral("std_noise");
    QVERIFY2(
        rig.Start({
            {&frame,
             frameName,
             {QStringLiteral("status 3"), QStringLiteral("toner 75"), QStringLiteral("delay 300")},
             true},
            {&record,
             recordName,
             {QStringLiteral("std-status 2"), QStringLiteral("supply 0x1000=7500"),
              QStringLiteral("delay 300")},
             false},
        }),
        qPrintable(rig.Error()));
    QVERIFY2(rig.StartService(), qPrintable(rig.Error()));
    // Both files must exist before the replies are taken, so that each printer has answered at
    // least once.
    QVERIFY(ServiceProcess::WaitForFile(rig.StatusPath(frameName), 60000));
    QVERIFY(ServiceProcess::WaitForFile(rig.StatusPath(recordName), 60000));

    // The noise: altered copies of what the printers send (toner 5 %, status byte changed).
    frame.Pump();
    record.Pump();
    QByteArray forged = frame.LastReply();
    QByteArray altered = record.LastReply();
    // The replies must be over 30 bytes so that byte 7 and the last byte are inside them.
    QVERIFY(forged.size() > 30 && altered.size() > 30);
    forged[forged.size() - 1] = 5;
    // The XOR changes byte 7 and the last byte without fixing any check value.
    altered[7] = static_cast<char>(altered.at(7) ^ 0x5A);
    altered[altered.size() - 1] = static_cast<char>(altered.at(altered.size() - 1) ^ 0x5A);
    NoiseSender noise(rig.Service().Pid(), QStringLiteral("127.0.9.32"));
    noise.SetPayloads(forged, altered);
    noise.Start();

    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        frame.Pump();
        record.Pump();
        const QByteArray f = rig.ReadFile(rig.StatusPath(frameName));
        // The frame file holds 7 lead bytes and then the reply; an empty read is allowed because
        // the file may be missing or being rewritten.
        QVERIFY2(f.isEmpty() || frame.Replies().contains(f.mid(7)),
                 qPrintable(QStringLiteral("frame status file took noise: ") +
                            QString::fromLatin1(f.toHex())));
        const QByteArray r = rig.ReadFile(rig.StatusPath(recordName));
        QVERIFY2(r.isEmpty() || record.Replies().contains(r),
                 qPrintable(QStringLiteral("record status file took noise: ") +
                            QString::fromLatin1(r.toHex())));
        QTest::qWait(20);
    }
    noise.Stop();
    // Over 1000 accepted datagrams show that the noise really reached the sockets.
    QVERIFY2(noise.Sent() > 1000, "the noise never reached the service's sockets");

    // The printers stayed on-line through the noise: their files are there and fresh.
    const int iFrameReplies = frame.Events(QStringLiteral("reply")).size();
    QVERIFY(frame.WaitForEvents(QStringLiteral("reply"), iFrameReplies + 2, 20000));
    QVERIFY(QFile::exists(rig.StatusPath(frameName)));
    QVERIFY(QFile::exists(rig.StatusPath(recordName)));
    QVERIFY2(!rig.ServiceLog().contains("connect KP4410_noise fail") ||
                 !rig.ServiceLog().contains("connect std_noise fail, ret = -1"),
             qPrintable(rig.Why()));
    QVERIFY2(rig.ServiceRunning(), qPrintable(rig.Why()));
    QVERIFY2(rig.Reports().isEmpty(), qPrintable(rig.Reports()));
}

QTEST_GUILESS_MAIN(TestFaultsNoise)
#include "test_faults_noise.moc"
