// Printer replies as the tests build them: status records, ZR item lists, DUD reply frames and
// their CRC-32. Written from the protocol's layout alone, independent of the product's code, so
// a test can check that code against it.
//
//   const Bytes frame = TestReply::DudFrame(0, TestReply::ZrItems({{6, {0x01}}, {29, {0, 0,
//   80}}})); TestReply::stStandardRecord record; record.errors = {0x1203}; QByteArray file =
//   TestReply::StatusFile(record.Build()); // 7 leading bytes, then the reply
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace TestReply {

using Bytes = std::vector<uint8_t>;
using Codes = std::vector<unsigned long>;

// Bytes from hexadecimal text (characters other than hex digits, such as spaces, are skipped).
Bytes Hex(const char* hex);
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Be16(unsigned long v);
Bytes Text(const QByteArray& text);
QByteArray ToQByteArray(const Bytes& bytes);
Bytes FromQByteArray(const QByteArray& bytes);

// The 7 leading bytes (value `fill`) that the service writes before the reply in a status file
// and that the decoders skip.
Bytes WithPrefix(const Bytes& reply, uint8_t fill = 0);
// A status file's whole content: 7 zero bytes, then the reply.
QByteArray StatusFile(const Bytes& reply);

// CRC-32 (IEEE 802.3, reflected 0xEDB88320), bit by bit.
uint32_t Crc32(const uint8_t* p, size_t n);
uint32_t BE32(const uint8_t* p);
void PutBE32(uint8_t* p, uint32_t v);
// Writes a frame's checksum: the CRC-32 of bytes 8 up to 255 (or the end), big-endian at bytes 4
// to 7. Frames shorter than 8 bytes stay as they are.
void Sign(uint8_t* frame, size_t n);
void Sign(Bytes& frame);
void Sign(QByteArray& frame);

// The 48-byte worked example of a standard status record (7 zero bytes, then the record):
// vendor "ABC", product "P1", serial "S9", raw status 0x10, firmware "1.0", error 0x1203, no
// warning, remaining toner (supply 0x1000) 5000.
extern const char c_szWorkedStandard[];

// A standard status record, without the 7 leading bytes.
struct stStandardRecord {
    QByteArray vendor = "V";
    QByteArray product = "P";
    QByteArray serial = "S";
    QByteArray fw = "1";
    QByteArray fifth;
    uint8_t status = 0;
    Codes errors;
    Codes warnings;
    std::vector<std::pair<unsigned long, Bytes>> supplies; // id, value

    Bytes Build() const;
};

// A record with vendor "ABC", product "P1", firmware "1.0" and one supply item: the remaining
// toner (0x1000).
Bytes StandardRecord(const std::string& strSerial, uint8_t iStatus,
                     const std::vector<uint16_t>& errors, const std::vector<uint16_t>& warnings,
                     uint16_t iToner);

// A ZR item list: the count, then (type, length, value) items.
struct stZrItem {
    uint16_t iType;
    Bytes value;
};
Bytes ZrItems(const std::vector<stZrItem>& items);

// 29 bytes that stand where a reply frame's header is: "VMTX", then 25 bytes of `fill`.
Bytes PlainHeader(uint8_t fill);

// A DUD reply frame: magic "VMTX", CRC-32, the serial number, the length, the command bytes of a
// status request, the return value at byte 28, then `data`.
Bytes DudFrame(uint8_t iReturnValue, const Bytes& data, uint32_t iSerial = 0x5f001234u);

// Fixed pseudo-random noise.
Bytes Noise(size_t iSize = 1024);

} // namespace TestReply
