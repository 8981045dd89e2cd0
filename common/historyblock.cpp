/*
 * Turns history samples into the compact record format and back. Append writes one record per
 * sample against the block's previous sample, so samples must come in order with that sample
 * passed along. Decode walks the records from the block's start time, each rebuilt sample becoming
 * the base for the next. Numbers are base-128 varints, signed differences are zig-zag mapped
 * first, and a mask byte says which values follow.
 */
#include "historyblock.h"

namespace HistoryBlock {

namespace {

// Bit i for i from 0 to 4 is the i-th numeric field, matching Decode's field table; c_ucKnown
// holds all six bits, so any other set bit marks a damaged record.
enum : unsigned char {
    c_ucToner = 0x01,
    c_ucWaste = 0x02,
    c_ucDrum = 0x04,
    c_ucPages = 0x08,
    c_ucPrints = 0x10,
    c_ucSerial = 0x20,
    c_ucKnown = 0x3f,
};

// Seven bits per byte, low bits first, with the high bit set on every byte but the last: 300
// becomes 0xAC 0x02, and anything below 128 takes one byte.
void PutVarint(QByteArray& out, quint64 v) {
    while (v >= 0x80) {
        out.append(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.append(static_cast<char>(v));
}

// Maps signed values to unsigned ones so that small negatives stay short: 0→0, -1→1, 1→2, -2→3.
// The arithmetic shift by 63 gives all ones for a negative value.
quint64 ZigZag(qint64 v) {
    return (static_cast<quint64>(v) << 1) ^ static_cast<quint64>(v >> 63);
}

qint64 UnZigZag(quint64 v) {
    return static_cast<qint64>(v >> 1) ^ -static_cast<qint64>(v & 1);
}

// Reads one varint at pos; false when it runs past the end or is longer than 64 bits.
bool GetVarint(const QByteArray& in, int& pos, quint64& v) {
    v = 0;
    // Ten bytes at most; the tenth byte (shift 63) may carry only bit 0, because only one bit of a
    // 64-bit value is left.
    for (int shift = 0; shift < 64; shift += 7) {
        if (pos >= in.size())
            return false;
        const unsigned char b = static_cast<unsigned char>(in.at(pos++));
        if (shift == 63 && (b & 0x7e) != 0)
            return false;
        v |= static_cast<quint64>(b & 0x7f) << shift;
        if ((b & 0x80) == 0)
            return true;
    }
    return false;
}

// The unsigned subtraction wraps and the cast reads it as signed, so a counter that drops from 7
// to 5 gives -2, coded as 3; Decode adds it back with the same wrap.
quint64 Difference(quint64 now, quint64 before) {
    return ZigZag(static_cast<qint64>(now - before));
}

QByteArray SerialBytes(const QString& str) {
    QByteArray ba = str.toUtf8();
    if (ba.size() > c_iMaxSerialBytes) {
        // Cut at a character boundary.
        int n = c_iMaxSerialBytes;
        // A byte of the form 10xxxxxx continues a character, so the cut moves back to that
        // character's first byte.
        while (n > 0 && (static_cast<unsigned char>(ba.at(n)) & 0xc0) == 0x80)
            --n;
        ba.truncate(n);
    }
    return ba;
}

} // namespace

void Append(QByteArray& block, qint64 tStart, const stHistorySample* pPrev,
            const stHistorySample& cur) {
    // With no previous sample, the default-constructed sample is the base, so the first record's
    // values are differences from it.
    static const stHistorySample c_zero;
    const stHistorySample& prev = pPrev != nullptr ? *pPrev : c_zero;
    const qint64 tBefore = pPrev != nullptr ? pPrev->tTime : tStart;
    // A negative gap (the clock set back) is written as 0, since the varint holds no sign.
    PutVarint(block, static_cast<quint64>(qMax<qint64>(0, cur.tTime - tBefore)));

    unsigned char ucMask = 0;
    if (pPrev == nullptr) {
        // The first record carries every numeric field; an empty serial is left out.
        ucMask = c_ucToner | c_ucWaste | c_ucDrum | c_ucPages | c_ucPrints;
        if (!cur.strSupplySerial.isEmpty())
            ucMask |= c_ucSerial;
    } else {
        if (cur.dwToner != prev.dwToner)
            ucMask |= c_ucToner;
        if (cur.dwWasteToner != prev.dwWasteToner)
            ucMask |= c_ucWaste;
        if (cur.dwOPCRotation != prev.dwOPCRotation)
            ucMask |= c_ucDrum;
        if (cur.dwPages != prev.dwPages)
            ucMask |= c_ucPages;
        if (cur.dwPrints != prev.dwPrints)
            ucMask |= c_ucPrints;
        if (cur.strSupplySerial != prev.strSupplySerial)
            ucMask |= c_ucSerial;
    }
    block.append(static_cast<char>(ucMask));
    if (ucMask & c_ucToner)
        PutVarint(block, Difference(cur.dwToner, prev.dwToner));
    if (ucMask & c_ucWaste)
        PutVarint(block, Difference(cur.dwWasteToner, prev.dwWasteToner));
    if (ucMask & c_ucDrum)
        PutVarint(block, Difference(cur.dwOPCRotation, prev.dwOPCRotation));
    if (ucMask & c_ucPages)
        PutVarint(block, Difference(cur.dwPages, prev.dwPages));
    if (ucMask & c_ucPrints)
        PutVarint(block, Difference(cur.dwPrints, prev.dwPrints));
    if (ucMask & c_ucSerial) {
        const QByteArray ba = SerialBytes(cur.strSupplySerial);
        PutVarint(block, static_cast<quint64>(ba.size()));
        block.append(ba);
    }
}

bool Decode(const QByteArray& block, qint64 tStart, QVector<stHistorySample>& out) {
    stHistorySample cur;
    cur.tTime = tStart;
    int pos = 0;
    while (pos < block.size()) {
        stHistorySample next = cur;
        quint64 v = 0;
        // A gap above 100 years of 366 days counts as damage, which also keeps tTime from
        // overflowing.
        if (!GetVarint(block, pos, v) || v > static_cast<quint64>(100LL * 366 * c_iSecondsPerDay))
            return false;
        next.tTime += static_cast<qint64>(v);
        if (pos >= block.size())
            return false;
        const unsigned char ucMask = static_cast<unsigned char>(block.at(pos++));
        if ((ucMask & ~c_ucKnown) != 0)
            return false;
        quint64* apField[] = {&next.dwToner, &next.dwWasteToner, &next.dwOPCRotation, &next.dwPages,
                              &next.dwPrints};
        for (int i = 0; i < 5; ++i) {
            if ((ucMask & (1u << i)) == 0)
                continue;
            if (!GetVarint(block, pos, v))
                return false;
            *apField[i] += static_cast<quint64>(UnZigZag(v));
        }
        if (ucMask & c_ucSerial) {
            // The length must fit both the stored limit and the bytes that remain, so a damaged
            // length cannot read past the block.
            if (!GetVarint(block, pos, v) || v > static_cast<quint64>(c_iMaxSerialBytes) ||
                v > static_cast<quint64>(block.size() - pos))
                return false;
            next.strSupplySerial = QString::fromUtf8(block.constData() + pos, static_cast<int>(v));
            pos += static_cast<int>(v);
        }
        // Only a fully decoded record is appended; one cut short leaves out as it was.
        out.append(next);
        cur = next;
    }
    return true;
}

} // namespace HistoryBlock
