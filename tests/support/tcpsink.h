// A TCP listener that accepts connections and reads nothing from them, so a CUPS socket queue
// pointed at it keeps its job in the "printing" state until the sink is closed.
#pragma once

#include <QString>

#include <atomic>
#include <thread>
#include <vector>

class TcpSink {
public:
    TcpSink() = default;
    ~TcpSink(); // closes the listener and every accepted connection
    TcpSink(const TcpSink&) = delete;
    TcpSink& operator=(const TcpSink&) = delete;

    // Listens on `address` (an IPv4 loopback address such as "127.0.0.7") and `port`.
    bool Listen(const QString& address, quint16 port = 9100);
    // Closes everything; the peers see the connection end.
    void Close();
    // Connections accepted so far.
    int AcceptedCount() const { return m_iAccepted.load(); }

private:
    void Run();

    int m_iListenFd = -1;
    int m_aiWakePipe[2] = {-1, -1};
    std::thread m_thread;
    std::atomic<int> m_iAccepted{0};
    std::vector<int> m_listClientFds; // touched by the sink's thread only until it is joined
};
