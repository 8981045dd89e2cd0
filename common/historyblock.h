// The samples of a printer are stored in blocks: one database row holds a run of samples, each
// after the first written as the time since the one before and only the counters that changed,
// as differences. A year of a busy printer's readings then takes a few bytes each, where a row
// per reading would take about thirty.
//
// Record layout (numbers are LEB128 varints; differences are zig-zag coded):
//   time since the previous record (the block's start for the first)
//   one byte: which fields follow (bit 0 toner, 1 waste toner, 2 drum, 3 pages, 4 prints,
//             5 supply serial number)
//   for each numeric field present: its difference from the previous record's value (the
//             first record's values are differences from zero)
//   the supply serial number, when present: its length in bytes, then its UTF-8 bytes
#pragma once

#include "historyrecords.h"

#include <QByteArray>

namespace HistoryBlock {

// A block grows until it holds about this many bytes; the next sample starts a new one.
constexpr int c_iTargetBytes = 1024;
// Longest supply serial number kept, in bytes.
constexpr int c_iMaxSerialBytes = 64;

// Appends cur to block. pPrev is the block's last sample, nullptr when the block is empty (the
// record then carries every value); cur.tTime must not be earlier than pPrev's (or than tStart).
void Append(QByteArray& block, qint64 tStart, const stHistorySample* pPrev,
            const stHistorySample& cur);

// Decodes a block that starts at tStart, appending its samples to out. The bytes come from a
// file: a damaged record ends the decoding, and what was decoded before it stays. Returns false
// when the block was damaged.
bool Decode(const QByteArray& block, qint64 tStart, QVector<stHistorySample>& out);

} // namespace HistoryBlock
