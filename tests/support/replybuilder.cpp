/*
 * Assembles device reply bytes for tests: hex and text conversions, big-endian fields, a CRC-32
 * signature over a frame, a builder for the standard status record, ZR item lists, VMTX frame
 * headers and repeatable pseudo-random filler. Records are built by appending pieces with Cat.
 * Sign is applied last, because it covers bytes written before it.
 */
#include "replybuilder.h"

#include <algorithm>

namespace TestReply {

// Characters that are not hex digits, such as spaces, are skipped by QByteArray::fromHex.
Bytes Hex(const char* hex) {
    const QByteArray b = QByteArray::fromHex(QByteArray(hex));
    return Bytes(b.begin(), b.end());
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Keeps only the low 16 bits: Be16(0x11388) and Be16(0x1388) both give {0x13, 0x88}.
Bytes Be16(unsigned long v) {
    return {static_cast<uint8_t>((v >> 8) & 0xFF), static_cast<uint8_t>(v & 0xFF)};
}

Bytes Text(const QByteArray& text) {
    return Bytes(text.begin(), text.end());
}

QByteArray ToQByteArray(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

Bytes FromQByteArray(const QByteArray& bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

// Seven fill bytes go before the reply, so a 5-byte reply becomes 12 bytes.
Bytes WithPrefix(const Bytes& reply, uint8_t fill) {
    return Cat({Bytes(7, fill), reply});
}

QByteArray StatusFile(const Bytes& reply) {
    return ToQByteArray(WithPrefix(reply));
}

// The reflected CRC-32 with polynomial 0xEDB88320, with the initial value and the final xor both
// all ones, computed bit by bit without a table.
uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1u) ? (crc >> 1) ^ 0xEDB88320u : (crc >> 1);
    }
    return crc ^ 0xFFFFFFFFu;
}

uint32_t BE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void PutBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// The checksum covers bytes 8 up to at most byte 255 and is stored big-endian at bytes 4 to 7,
// outside the range it covers. A 29-byte frame gets the CRC of 21 bytes, and a 300-byte one that
// of 247. Frames shorter than 8 bytes are left unchanged.
void Sign(uint8_t* frame, size_t n) {
    if (n < 8)
        return;
    PutBE32(frame + 4, Crc32(frame + 8, std::min<size_t>(n, 255) - 8));
}

void Sign(Bytes& frame) {
    Sign(frame.data(), frame.size());
}

void Sign(QByteArray& frame) {
    Sign(reinterpret_cast<uint8_t*>(frame.data()), static_cast<size_t>(frame.size()));
}

const char c_szWorkedStandard[] = "00000000000000"
                                  "01"
                                  "0000"
                                  "0000"
                                  "0003414243"
                                  "00025031"
                                  "00025339"
                                  "0000"
                                  "10"
                                  "03312E30"
                                  "00"
                                  "011203"
                                  "00"
                                  "00"
                                  "0000"
                                  "0000"
                                  "01"
                                  "1000021388";

// One-byte counts and lengths are cast down, so a list of 256 entries would count as 0; vendor,
// product and serial carry two-byte lengths instead.
Bytes stStandardRecord::Build() const {
    Bytes b = Hex("01"
                  "0000"
                  "0000");
    for (const QByteArray* t : {&vendor, &product, &serial})
        b = Cat({b, Be16(static_cast<unsigned long>(t->size())), Text(*t)});
    b = Cat({b,
             Hex("0000"),
             {status, static_cast<uint8_t>(fw.size())},
             Text(fw),
             {static_cast<uint8_t>(fifth.size())},
             Text(fifth)});
    for (const Codes* list : {&errors, &warnings}) {
        b.push_back(static_cast<uint8_t>(list->size()));
        for (unsigned long c : *list)
            b = Cat({b, Be16(c)});
    }
    b = Cat({b,
             Hex("00"
                 "0000"
                 "0000"),
             {static_cast<uint8_t>(supplies.size())}});
    for (const auto& s : supplies)
        b = Cat({b, Be16(s.first), {static_cast<uint8_t>(s.second.size())}, s.second});
    return b;
}

Bytes StandardRecord(const std::string& strSerial, uint8_t iStatus,
                     const std::vector<uint16_t>& errors, const std::vector<uint16_t>& warnings,
                     uint16_t iToner) {
    stStandardRecord r;
    r.vendor = "ABC";
    r.product = "P1";
    r.serial = QByteArray::fromStdString(strSerial);
    r.fw = "1.0";
    r.status = iStatus;
    r.errors.assign(errors.begin(), errors.end());
    r.warnings.assign(warnings.begin(), warnings.end());
    // A single supply of type 0x1000, whose value is the toner level as two big-endian bytes.
    r.supplies = {{0x1000, Be16(iToner)}};
    return r.Build();
}

Bytes ZrItems(const std::vector<stZrItem>& items) {
    // One count byte, then for each item a two-byte type, a one-byte length and the value.
    Bytes out{static_cast<uint8_t>(items.size())};
    for (const stZrItem& item : items)
        out = Cat({out, Be16(item.iType), {static_cast<uint8_t>(item.value.size())}, item.value});
    return out;
}

Bytes PlainHeader(uint8_t fill) {
    // 29 bytes in all, the same size as DudFrame's header before its data.
    return Cat({Text("VMTX"), Bytes(25, fill)});
}

Bytes DudFrame(uint8_t iReturnValue, const Bytes& data, uint32_t iSerial) {
    Bytes frame(29, 0);
    const Bytes magic = Text("VMTX");
    std::copy(magic.begin(), magic.end(), frame.begin());
    PutBE32(frame.data() + 8, iSerial);
    const Bytes command = Hex("50A1010100050156 0001");
    std::copy(command.begin(), command.end(), frame.begin() + 18);
    frame[28] = iReturnValue;
    frame.insert(frame.end(), data.begin(), data.end());
    // The length counts from byte 18 to the end: with 4 data bytes the frame is 33 bytes and bytes
    // 16 and 17 hold 15. It is written before Sign, so the CRC covers it together with the serial
    // at bytes 8 to 11.
    const Bytes length = Be16(frame.size() - 18);
    std::copy(length.begin(), length.end(), frame.begin() + 16);
    Sign(frame);
    return frame;
}

Bytes Noise(size_t iSize) {
    Bytes out(iSize);
    // xorshift from a fixed seed: every call yields the same bytes for the same size, and a longer
    // call begins with a shorter call's bytes.
    uint32_t x = 0x9e3779b9u;
    for (size_t i = 0; i < iSize; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

} // namespace TestReply
