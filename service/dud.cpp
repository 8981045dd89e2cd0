/*
 * Builds and checks DUD frames. CCmd fills a buffer of fixed capacity with the magic, a serial
 * number taken from the time and the command bytes; the caller then appends data and calls
 * SetCmdLength before SetCmdCRC, because the length bytes 16-17 lie inside the CRC range that
 * starts at byte 8. CParse owns a receive buffer and checks a reply against the serial number of
 * the CCmd it was made with. Both use GetCRC, which reads a table built at compile time.
 */
#include "dud.h"

#include "utillog.h"

#include <cstring>
#include <ctime>
#include <new>

namespace DUD {

namespace {

constexpr unsigned char c_szMagic[4] = {0x56, 0x4D, 0x54, 0x58}; // "VMTX"

struct CrcTable {
    quint32 v[256];
};

// Each entry is its byte value shifted right eight times, XORing in the reflected polynomial
// whenever a one bit falls out; being constexpr, the table is built at compile time and GetCRC
// needs no start-up step.
constexpr CrcTable MakeCrcTable() {
    CrcTable t{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        for (int k = 0; k < 8; ++k) {
            c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        }
        t.v[i] = c;
    }
    return t;
}

constexpr CrcTable s_crcTable = MakeCrcTable();

// Most significant byte first: 0x0000000E becomes 00 00 00 0E.
void PutBE32(unsigned char* out, quint32 v) {
    out[0] = static_cast<unsigned char>(v >> 24);
    out[1] = static_cast<unsigned char>(v >> 16);
    out[2] = static_cast<unsigned char>(v >> 8);
    out[3] = static_cast<unsigned char>(v);
}

} // namespace

// The table of the reflected polynomial 0xEDB88320, one entry per byte value.
const quint32 crc32_tab[256] = {
#define QUORIN_CRC_ROW(i)                                                                          \
    s_crcTable.v[i], s_crcTable.v[i + 1], s_crcTable.v[i + 2], s_crcTable.v[i + 3],                \
        s_crcTable.v[i + 4], s_crcTable.v[i + 5], s_crcTable.v[i + 6], s_crcTable.v[i + 7]
    QUORIN_CRC_ROW(0),   QUORIN_CRC_ROW(8),   QUORIN_CRC_ROW(16),  QUORIN_CRC_ROW(24),
    QUORIN_CRC_ROW(32),  QUORIN_CRC_ROW(40),  QUORIN_CRC_ROW(48),  QUORIN_CRC_ROW(56),
    QUORIN_CRC_ROW(64),  QUORIN_CRC_ROW(72),  QUORIN_CRC_ROW(80),  QUORIN_CRC_ROW(88),
    QUORIN_CRC_ROW(96),  QUORIN_CRC_ROW(104), QUORIN_CRC_ROW(112), QUORIN_CRC_ROW(120),
    QUORIN_CRC_ROW(128), QUORIN_CRC_ROW(136), QUORIN_CRC_ROW(144), QUORIN_CRC_ROW(152),
    QUORIN_CRC_ROW(160), QUORIN_CRC_ROW(168), QUORIN_CRC_ROW(176), QUORIN_CRC_ROW(184),
    QUORIN_CRC_ROW(192), QUORIN_CRC_ROW(200), QUORIN_CRC_ROW(208), QUORIN_CRC_ROW(216),
    QUORIN_CRC_ROW(224), QUORIN_CRC_ROW(232), QUORIN_CRC_ROW(240), QUORIN_CRC_ROW(248),
#undef QUORIN_CRC_ROW
};

// Uses the usual start value and final XOR of all ones, so the common check input "123456789"
// gives CB F4 39 26 at out. A null out writes nothing.
void GetCRC(const unsigned char* data, quint64 len, unsigned char* out) {
    if (out == nullptr) {
        return;
    }
    if (data == nullptr || len == 0) {
        PutBE32(out, 0);
        return;
    }
    quint32 crc = 0xFFFFFFFFu;
    for (quint64 i = 0; i < len; ++i) {
        crc = s_crcTable.v[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    }
    PutBE32(out, crc ^ 0xFFFFFFFFu);
}

CCmd::CCmd(quint64 capacity) : m_dwCapacity(capacity) {}

// Layout after this call: magic at 0-3, CRC left zero at 4-7, serial number at 8-11, zeros at
// 12-17 until SetCmdLength, and ten fixed bytes at 18-27 with c1 to c4 at 21-24. The serial number
// is the current time cut to 32 bits, kept in the object so that CParse can match the reply.
bool CCmd::GenerateCmd(unsigned char c1, unsigned char c2, unsigned char c3, unsigned char c4) {
    if (m_dwCapacity < c_dwHeaderSize) {
        return false;
    }
    std::vector<unsigned char> buffer;
    try {
        // assign can throw std::bad_alloc, or std::length_error for a huge capacity; both are
        // caught as std::exception.
        buffer.assign(static_cast<std::size_t>(m_dwCapacity), 0);
    } catch (const std::exception&) {
        return false;
    }
    std::memcpy(buffer.data(), c_szMagic, 4);
    PutBE32(m_szSerialNumber.data(), static_cast<quint32>(std::time(nullptr)));
    std::memcpy(buffer.data() + 8, m_szSerialNumber.data(), 4);
    const unsigned char tail[] = {0x50, 0xA1, 0x01, c1, c2, c3, c4, 0x56, 0x00, 0x01};
    std::memcpy(buffer.data() + 18, tail, sizeof(tail));
    m_szBuffer.swap(buffer);
    // Data is appended from byte 28 on; the frame length stays 0 until SetCmdLength.
    m_dwPosition = c_dwHeaderSize;
    m_dwLength = 0;
    return true;
}

void CCmd::SetCmdData(const unsigned char* data, quint64 len) {
    if (m_szBuffer.empty() || len == 0 || data == nullptr) {
        return;
    }
    // The position is tested first so that capacity - position cannot wrap, and the second test is
    // a subtraction so that position + len cannot overflow. Example: capacity 64, position 60, len
    // 8 is dropped whole, not cut to 4 bytes.
    if (m_dwPosition > m_dwCapacity || len > m_dwCapacity - m_dwPosition) {
        return;
    }
    std::memcpy(m_szBuffer.data() + m_dwPosition, data, static_cast<std::size_t>(len));
    m_dwPosition += len;
}

void CCmd::SetCmdLength() {
    if (m_szBuffer.empty()) {
        return;
    }
    m_dwLength = m_dwPosition;
    // Example: 28 header bytes and 4 data bytes give length 32 and bytes 16-17 = 00 0E (14). Only
    // the low 16 bits of the count are stored.
    const quint64 following = m_dwLength - 18; // the position is at least 28 here
    m_szBuffer[16] = static_cast<unsigned char>(following >> 8);
    m_szBuffer[17] = static_cast<unsigned char>(following);
}

void CCmd::SetCmdCRC() {
    // Before SetCmdLength the length is still 0, so nothing is written. With length 32 the CRC
    // covers the 24 bytes 8-31.
    if (m_szBuffer.empty() || m_dwLength <= 8 || m_dwLength > m_szBuffer.size()) {
        return;
    }
    GetCRC(m_szBuffer.data() + 8, m_dwLength - 8, m_szBuffer.data() + 4);
}

// A size of 0 also leaves the buffer empty, which makes every CheckResult fail.
CParse::CParse(const CCmd& cmd, quint64 size) : m_cmd(cmd) {
    try {
        m_szBuffer.assign(static_cast<std::size_t>(size), 0);
        m_dwSize = size;
    } catch (const std::exception&) {
        m_szBuffer.clear();
        m_dwSize = 0;
    }
}

// Kept even when a check fails, so Received() still reports what arrived.
bool CParse::CheckResult(quint64 received) {
    m_dwReceived = received;
    // A length beyond the buffer would make the checks below read past it.
    if (received <= c_dwHeaderSize || m_szBuffer.empty() || received > m_szBuffer.size()) {
        QLOG("Invalid memory or memory size.");
        return false;
    }
    const unsigned char* buf = m_szBuffer.data();
    if (std::memcmp(buf, c_szMagic, 4) != 0) {
        QLOG("Invalid header of the frame.");
        return false;
    }
    unsigned char crc[4];
    // The CRC covers bytes 8 up to the received length but never past byte 254, however long the
    // reply; a 40-byte reply is checked over bytes 8-39.
    const quint64 end = received < c_dwCRCWindowEnd ? received : c_dwCRCWindowEnd;
    GetCRC(buf + 8, end - 8, crc);
    if (std::memcmp(crc, buf + 4, 4) != 0) {
        QLOG("CRC is incorrect.");
        return false;
    }
    if (std::memcmp(buf + 8, m_cmd.SerialNumber(), 4) != 0) {
        QLOG("SN is incorrect.");
        return false;
    }
    // Byte 28 is the first byte after the request header, which is why a reply must be longer than
    // 28 bytes.
    if (buf[28] != 0) {
        QLOG("return value is NOT 0!");
        return false;
    }
    return true;
}

} // namespace DUD
