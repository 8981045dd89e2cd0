// DUD frames: the command/response frames the ZR printers speak. CCmd builds a request frame,
// CParse checks a reply against the request it answers. Numbers in frames are big-endian.
#pragma once

#include <QtGlobal>

#include <array>
#include <vector>

namespace DUD {

extern const quint32 crc32_tab[256];

// CRC-32 (IEEE 802.3) of the first len bytes of data, written most significant byte first to
// the 4 bytes at out. Four zero bytes for an empty input.
void GetCRC(const unsigned char* data, quint64 len, unsigned char* out);

constexpr quint64 c_dwHeaderSize = 28; // request header; a reply needs one byte more
constexpr quint64 c_dwCRCWindowEnd = 255;

class CCmd {
public:
    explicit CCmd(quint64 capacity);

    // Starts a new request frame with the four command bytes; false (nothing changed) when the
    // capacity is below 28 bytes or the buffer cannot be allocated.
    bool GenerateCmd(unsigned char c1, unsigned char c2, unsigned char c3, unsigned char c4);
    // Appends len data bytes; drops them silently when they do not fit.
    void SetCmdData(const unsigned char* data, quint64 len);
    // Frame length := write position; bytes 16-17 := frame length - 18.
    void SetCmdLength();
    // Bytes 4-7 := CRC of bytes 8 to the frame length.
    void SetCmdCRC();

    const unsigned char* Buffer() const { return m_szBuffer.empty() ? nullptr : m_szBuffer.data(); }
    quint64 Capacity() const { return m_dwCapacity; }
    quint64 Length() const { return m_dwLength; }
    quint64 Position() const { return m_dwPosition; }
    const unsigned char* SerialNumber() const { return m_szSerialNumber.data(); }

private:
    std::vector<unsigned char> m_szBuffer; // empty until GenerateCmd
    quint64 m_dwCapacity = 0;
    quint64 m_dwLength = 0;
    quint64 m_dwPosition = 0;
    std::array<unsigned char, 4> m_szSerialNumber{};
};

class CParse {
public:
    // Allocates a receive buffer of size bytes (none when it cannot be allocated). The CCmd
    // must outlive this object.
    CParse(const CCmd& cmd, quint64 size);

    unsigned char* Buffer() { return m_szBuffer.empty() ? nullptr : m_szBuffer.data(); }
    quint64 Size() const { return m_dwSize; }
    quint64 Received() const { return m_dwReceived; }

    // Checks the first received bytes of the buffer: size, magic, CRC, serial number, return
    // value, in this order. Each failure is logged once and gives false.
    bool CheckResult(quint64 received);

private:
    std::vector<unsigned char> m_szBuffer;
    quint64 m_dwSize = 0;
    quint64 m_dwReceived = 0;
    const CCmd& m_cmd;
};

} // namespace DUD
