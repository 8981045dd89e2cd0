/*
 * Decodes a printer's status reply into UtilPrinterStatus fields, then copies them into
 * stPrinterState. parseRecvBuf walks the standard record with a bounds-checked Reader and sends
 * each supply item through setSuppliesData. parseRecvBuf_ZR walks a counted list of
 * type-length-value items, keeps only the types it handles and maps status values by the object's
 * variant. Both store raw bytes with CopyKept, which never writes past either side, and numbers
 * with byteToDWORD. ToPrinterState or ToPrinterStateZR then copies the decoded values out, and
 * DecodePrinterReply joins parse and conversion for one reply.
 */
#include "utilprinterstatus.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies up to the array's size from n source bytes; never more than either side holds.
template <std::size_t N>
void CopyKept(std::array<unsigned char, N>& dst, std::size_t kept, const unsigned char* src,
              unsigned long n) {
    // kept is the field's own limit, one below N, so the last byte stays zero; e.g. m_szTonerType
    // (N 5) with kept 4 and n 2 copies 2 bytes. A null source copies nothing.
    const std::size_t count = std::min<std::size_t>({kept, N, static_cast<std::size_t>(n)});
    if (count > 0 && src != nullptr) {
        std::memcpy(dst.data(), src, count);
    }
}

// A text field read as UTF-8 up to its first zero byte or the end of the field.
template <std::size_t N> QString TextOf(const std::array<unsigned char, N>& field) {
    // A field filled to its full size has no zero byte; find then returns end() and all N bytes
    // are decoded, e.g. a 256-byte vendor name.
    const auto* end = std::find(field.begin(), field.end(), static_cast<unsigned char>(0));
    return QString::fromUtf8(reinterpret_cast<const char*>(field.data()),
                             static_cast<int>(end - field.begin()));
}

// Maps the first min(codes.size(), count) wire codes through GetErrorStatusEnum, so a count above
// the stored codes cannot index past the vector, and a count of 0 gives an empty list.
QList<int> MapCodes(const std::vector<unsigned long>& codes, unsigned long count) {
    QList<int> list;
    const std::size_t used = std::min<std::size_t>(codes.size(), count);
    for (std::size_t i = 0; i < used; ++i) {
        list.append(GetErrorStatusEnum(codes[i]));
    }
    return list;
}

// A ZR error or warning item counts when its first two value bytes are not both zero.
unsigned long ZRCodeCount(const unsigned char* value, unsigned long n) {
    // Only the first min(n, 2) bytes are looked at: n 0 gives 0 and n 1 tests a single byte; the
    // result is always 0 or 1.
    const unsigned long used = std::min<unsigned long>(n, 2);
    for (unsigned long i = 0; i < used; ++i) {
        if (value[i] != 0) {
            return 1;
        }
    }
    return 0;
}

// Reads the standard record front to back; every read is checked against the end first.
class Reader {
public:
    Reader(const unsigned char* buf, unsigned long n) : m_buf(buf), m_n(n) {}

    // Pointer to the next len bytes and advance, or nullptr when they are not all there.
    const unsigned char* Take(unsigned long len) {
        // m_pos > m_n catches a buffer shorter than the 7 skipped bytes, and comparing len with
        // m_n - m_pos cannot wrap the way m_pos + len could. E.g. n 10 at position 7: Take(2)
        // succeeds and moves to 9; a further Take(2) fails because only 1 byte is left.
        if (m_buf == nullptr || m_pos > m_n || len > m_n - m_pos) {
            return nullptr;
        }
        const unsigned char* p = m_buf + m_pos;
        m_pos += len;
        return p;
    }

private:
    const unsigned char* m_buf;
    unsigned long m_n;
    unsigned long m_pos = 7; // the leading 7 bytes are never read
};

} // namespace

UtilPrinterStatus::UtilPrinterStatus(enZRVariant variant) : m_enVariant(variant) {}

unsigned long UtilPrinterStatus::byteToDWORD(const unsigned char* p, unsigned long n) {
    if (p == nullptr || n == 0) {
        return 0;
    }
    switch (n) {
    case 2:
        // E.g. bytes 0x01 0x02 give 0x0102, which is 258.
        return (static_cast<unsigned long>(p[0]) << 8) | p[1];
    case 3:
        return (static_cast<unsigned long>(p[0]) << 16) | (static_cast<unsigned long>(p[1]) << 8) |
               p[2];
    case 4:
        return (static_cast<unsigned long>(p[0]) << 24) | (static_cast<unsigned long>(p[1]) << 16) |
               (static_cast<unsigned long>(p[2]) << 8) | p[3];
    default:
        return p[0];
    }
}

bool UtilPrinterStatus::setSuppliesData(unsigned long id, const unsigned char* value,
                                        unsigned long n) {
    // A null value is treated as zero length, so neither CopyKept nor byteToDWORD reads it, and a
    // known id then stores the number 0.
    if (value == nullptr) {
        n = 0;
    }
    // Keeps up to kept raw bytes but decodes the number from all n bytes; e.g. a remaining-toner
    // value 0x00 0x50 stores raw 00 50 and number 80, and an n of 1 decodes only the first byte.
    auto store = [&](auto& raw, std::size_t kept, unsigned long& number) {
        CopyKept(raw, kept, value, n);
        number = byteToDWORD(value, n);
    };
    switch (id) {
    // The supply serial is kept as text only, with no number.
    case c_dwSupplySerial:
        CopyKept(m_szSupplySerial, c_dwSupplySerialSize, value, n);
        return true;
    case c_dwSupplyTonerType:
        store(m_szTonerType, 4, m_dwTonerType);
        return true;
    case c_dwSupplyRemainingToner:
        store(m_szRemainingToner, 2, m_dwRemainingToner);
        return true;
    case c_dwSupplyWasteToner:
        store(m_szWasteToner, 2, m_dwWasteToner);
        return true;
    case c_dwSupplyOPCRotation:
        store(m_szOPCRotation, 2, m_dwOPCRotation);
        return true;
    case c_dwSupplyNumberOfPages:
        store(m_szNumberOfPages, 4, m_dwNumberOfPages);
        return true;
    case c_dwSupplyNumberOfPrint:
        store(m_szNumberOfPrint, 4, m_dwNumberOfPrint);
        return true;
    case c_dwSupplyPrintDotsCount:
        store(m_szPrintDotsCount, 2, m_dwPrintDotsCount);
        return true;
    case c_dwSupplyPrinterNumOfPages:
        store(m_szPrinterNumOfPages, 4, m_dwPrinterNumOfPages);
        return true;
    case c_dwSupplyPrinterNumOfPrint:
        store(m_szPrinterNumOfPrint, 4, m_dwPrinterNumOfPrint);
        return true;
    default:
        return false;
    }
}

bool UtilPrinterStatus::parseRecvBuf(const unsigned char* buf, unsigned long n) {
    Reader rd(buf, n);
    const unsigned char* p = nullptr;

    if (!(p = rd.Take(1))) {
        return false;
    }
    CopyKept(m_szLead1, 1, p, 1);
    if (!(p = rd.Take(2))) {
        return false;
    }
    CopyKept(m_szLead2, 2, p, 2);
    if (!(p = rd.Take(2))) {
        return false;
    }
    CopyKept(m_szLead3, 2, p, 2);

    // Vendor name, product name, serial number: 2-byte length, then the text. A text longer
    // than the field keeps its first 256 bytes; the rest is passed over.
    struct stText {
        std::array<unsigned char, 3>& raw;
        std::array<unsigned char, c_dwTextSize>& text;
        unsigned long& len;
    };
    stText texts[] = {{m_szVendorNameLen, m_szVendorName, m_dwVendorNameLen},
                      {m_szProductNameLen, m_szProductName, m_dwProductNameLen},
                      {m_szSerialNumberLen, m_szSerialNumber, m_dwSerialNumberLen}};
    for (stText& t : texts) {
        if (!(p = rd.Take(2))) {
            return false;
        }
        CopyKept(t.raw, 2, p, 2);
        // The length comes from the same two bytes, big-endian. The whole len is taken from the
        // reader even when only 256 bytes are kept, so the next field starts right after the full
        // text.
        const unsigned long len = byteToDWORD(p, 2);
        if (!(p = rd.Take(len))) {
            return false;
        }
        CopyKept(t.text, c_dwTextSize, p, len);
        t.len = len;
    }

    if (!(p = rd.Take(2))) {
        return false;
    }
    CopyKept(m_szBeforeStatus, 2, p, 2);
    if (!(p = rd.Take(1))) {
        return false;
    }
    CopyKept(m_szStatus, 1, p, 1);
    // The status is one byte, stored as a number for GetPrinterStatusEnum in ToPrinterState.
    m_dwStatusValue = p[0];

    if (!(p = rd.Take(1))) {
        return false;
    }
    CopyKept(m_szFWVersionLen, 1, p, 1);
    // This length and the fifth text's are one byte, so at most 255 bytes, which leaves the
    // 256-byte field's last byte zero.
    unsigned long len = p[0];
    if (!(p = rd.Take(len))) {
        return false;
    }
    CopyKept(m_szFWVersion, c_dwTextSize, p, len);

    if (!(p = rd.Take(1))) {
        return false;
    }
    CopyKept(m_szFifthTextLen, 1, p, 1);
    len = p[0];
    if (!(p = rd.Take(len))) {
        return false;
    }
    CopyKept(m_szFifthText, c_dwTextSize, p, len);
    m_dwFifthTextLen = len;

    // Error codes, then warning codes: a 1-byte count, then 2 bytes per code.
    struct stCodes {
        std::array<unsigned char, 2>& rawCount;
        std::array<unsigned char, 3>& rawCode;
        unsigned long& count;
        std::vector<unsigned long>& codes;
    };
    stCodes lists[] = {{m_szErrorCount, m_szErrorCode, m_dwErrorCount, m_vecErrorCode},
                       {m_szWarningCount, m_szWarningCode, m_dwWarningCount, m_vecWarningCode}};
    for (stCodes& l : lists) {
        if (!(p = rd.Take(1))) {
            return false;
        }
        CopyKept(l.rawCount, 1, p, 1);
        // A count of 0 reads no codes. For a fresh object, a finished loop leaves exactly count
        // codes in the vector.
        l.count = p[0];
        for (unsigned long i = 0; i < l.count; ++i) {
            if (!(p = rd.Take(2))) {
                return false;
            }
            // rawCode keeps only the last code read.
            CopyKept(l.rawCode, 2, p, 2);
            l.codes.push_back(byteToDWORD(p, 2));
        }
    }

    if (!(p = rd.Take(1))) {
        return false;
    }
    CopyKept(m_szTrail1, 1, p, 1);
    if (!(p = rd.Take(2))) {
        return false;
    }
    CopyKept(m_szTrail2, 2, p, 2);
    if (!(p = rd.Take(2))) {
        return false;
    }
    CopyKept(m_szTrail3, 2, p, 2);
    if (!(p = rd.Take(1))) {
        return false;
    }
    CopyKept(m_szSupplyCount, 1, p, 1);
    // The supply count is one byte, so there are at most 255 items.
    m_dwSupplyCount = p[0];

    // Supply items: 2-byte id, 1-byte length, value. The value goes through a zero-filled
    // scratch area that holds the largest kept value; longer values are cut to it.
    std::array<unsigned char, c_dwSupplySerialSize + 1> scratch{};
    for (unsigned long i = 0; i < m_dwSupplyCount; ++i) {
        if (!(p = rd.Take(2))) {
            return false;
        }
        const unsigned long id = byteToDWORD(p, 2);
        if (!(p = rd.Take(1))) {
            return false;
        }
        const unsigned long valueLen = p[0];
        if (!(p = rd.Take(valueLen))) {
            return false;
        }
        // Values over 64 bytes are cut to 64, so setSuppliesData never gets more than scratch
        // holds, while the reader has already passed the full valueLen. An id setSuppliesData does
        // not keep makes it return false, and the parse goes on.
        const unsigned long copied = std::min<unsigned long>(valueLen, c_dwSupplySerialSize);
        if (copied > 0) {
            std::memcpy(scratch.data(), p, copied);
        }
        setSuppliesData(id, scratch.data(), copied);
    }
    return true;
}

bool UtilPrinterStatus::parseRecvBuf_ZR(const unsigned char* buf, unsigned long n) {
    constexpr unsigned long c_dwCountOffset = 36;
    constexpr unsigned long c_dwFirstItem = 37;
    // A buffer under 40 bytes or a count of 0 decodes nothing but still counts as success, leaving
    // every field at its default.
    if (buf == nullptr || n < 40) {
        return true;
    }
    // Byte 36 holds the item count and items start at byte 37; each is a 2-byte big-endian type, a
    // 1-byte length, then the value.
    const unsigned long count = buf[c_dwCountOffset];
    if (count == 0) {
        return true;
    }
    const bool bTool = m_enVariant == enZRVariant::Tool;

    unsigned long h = c_dwFirstItem;
    for (unsigned long i = 0;;) {
        // h + 3 <= n holds here: the header lies inside the buffer.
        const unsigned long type = byteToDWORD(buf + h, 2);
        const unsigned long lv = buf[h + 2];
        const unsigned long v = h + 3;
        const unsigned char* value = buf + v;

        const bool bHandled = type == c_dwZRPrinterStatus || type == c_dwZRActivityStatus ||
                              type == c_dwZRErrorCode || type == c_dwZRWarningCode ||
                              (bTool && type == c_dwZRToner);
        unsigned long next = v; // unhandled items pass over their header only
        if (bHandled) {
            // Written as lv > n - v so it cannot wrap; v <= n holds because the header fits. A
            // handled value that runs past the end fails the whole parse.
            if (lv > n - v) {
                return false;
            }
            next = v + lv;
            switch (type) {
            case c_dwZRPrinterStatus:
                // The service keeps the raw status number at any length. The tool accepts only a
                // 1-byte status and maps 1 to 4 through its table; any other value leaves the
                // status as it was.
                if (!bTool) {
                    CopyKept(m_szStatus, 1, value, lv);
                    m_dwStatusValue = byteToDWORD(value, lv);
                } else if (lv == 1) {
                    CopyKept(m_szStatus, 1, value, lv);
                    // Printer status 1 to 4, as the status codes the tool's table maps.
                    static const unsigned long c_dwToolStatus[] = {
                        PRINTER_STATUS_READY, PRINTER_STATUS_INITIALIZE, PRINTER_STATUS_BUSY,
                        PRINTER_STATUS_NO_TEXT};
                    if (value[0] >= 1 && value[0] <= 4) {
                        m_dwStatusValue = c_dwToolStatus[value[0] - 1];
                    }
                } else {
                    // A tool status item whose length is not 1 is handled like an unhandled one:
                    // only its header is passed over.
                    next = v;
                }
                break;
            case c_dwZRActivityStatus:
                if (lv == 1) {
                    // Items apply in list order, so an activity item after a status item overrides
                    // it. In the tool, activity 2 turns a ready status into printing. In the
                    // service, an activity outside 1 to 3 clears the status to 0, and 1 to 3 keep
                    // it.
                    const unsigned char b = value[0];
                    if (bTool) {
                        // Activity 1 to 3, as status codes.
                        static const unsigned long c_dwToolActivity[] = {PRINTER_STATUS_COPYING,
                                                                         PRINTER_STATUS_PRINTING,
                                                                         PRINTER_STATUS_SCANNING};
                        if (b >= 1 && b <= 3) {
                            m_dwStatusValue = c_dwToolActivity[b - 1];
                        }
                    } else if (b < 1 || b > 3) {
                        m_dwStatusValue = 0;
                    }
                } else {
                    next = v;
                }
                break;
            case c_dwZRErrorCode:
                CopyKept(m_szErrorCode, 2, value, lv);
                // Every error item is appended, but m_dwErrorCount comes from the latest item
                // alone, so it is 0 or 1, and MapCodes later maps at most the first code appended.
                m_vecErrorCode.push_back(byteToDWORD(value, lv));
                // Both variants count the item, so the service's own record carries the code too.
                m_dwErrorCount = ZRCodeCount(value, lv);
                break;
            case c_dwZRWarningCode:
                CopyKept(m_szWarningCode, 2, value, lv);
                m_vecWarningCode.push_back(byteToDWORD(value, lv));
                m_dwWarningCount = ZRCodeCount(value, lv);
                break;
            case c_dwZRToner:
                // The remaining toner is the third value byte; a shorter item leaves it as it was.
                if (lv >= 3) {
                    // Passed as a 1-byte value, so byteToDWORD returns that byte; e.g. value bytes
                    // 00 00 50 give remaining toner 80.
                    setSuppliesData(c_dwSupplyRemainingToner, value + 2, 1);
                }
                break;
            default:
                break;
            }
        }
        // The loop ends after count items, or when fewer than 3 bytes remain for the next header,
        // and both count as success. E.g. n 40, count 2, a first handled item of length 0 at 37:
        // next is 40, i is 1 and no header bytes remain, so it returns true.
        ++i;
        if (i == count) {
            return true;
        }
        if (next > n || n - next < 3) {
            return true;
        }
        h = next;
    }
}

// The error and warning lists hold at most their counts of codes, each mapped through
// GetErrorStatusEnum.
void UtilPrinterStatus::ToPrinterState(stPrinterState& state) const {
    state.strPrinterSerialNumber = SerialNumber();
    state.enCurrentStatus = GetPrinterStatusEnum(m_dwStatusValue);
    state.strFWVersion = FWVersion();
    state.strVenderName = VendorName();
    state.strProductName = ProductName();
    state.iNumberOfError = static_cast<int>(m_dwErrorCount);
    state.iNumberOfWarning = static_cast<int>(m_dwWarningCount);
    state.listError = MapCodes(m_vecErrorCode, m_dwErrorCount);
    state.listWarning = MapCodes(m_vecWarningCode, m_dwWarningCount);
    state.strSupplySerialNumber = SupplySerialNumber();
    state.enSpplyType = GetTonerTypeEnum(m_dwTonerType);
    state.dwRemainingToner = m_dwRemainingToner;
    state.dwWasteToner = m_dwWasteToner;
    state.dwOPCRotation = m_dwOPCRotation;
    state.dwNumberOfPages = m_dwNumberOfPages;
    state.dwNumberOfPrint = m_dwNumberOfPrint;
    state.dwPrintDotsCount = m_dwPrintDotsCount;
    state.dwPrinterNumOfPages = m_dwPrinterNumOfPages;
    state.dwPrinterNumOfPrint = m_dwPrinterNumOfPrint;
}

// A ZR list carries no identity texts or counters, so those are cleared or zeroed. Both counts are
// set to 1, while the lists follow m_dwErrorCount and m_dwWarningCount, which are 0 or 1. Of the
// supply fields, a ZR parse sets only remaining toner.
void UtilPrinterStatus::ToPrinterStateZR(stPrinterState& state) const {
    state.strPrinterSerialNumber.clear();
    // The mapping takes the variant because the tool stores mapped status codes and the service
    // stores raw values.
    state.enCurrentStatus = GetPrinterStatusEnum_ZR(m_enVariant, m_dwStatusValue);
    state.strFWVersion.clear();
    state.strVenderName.clear();
    state.strProductName.clear();
    state.iNumberOfError = 1;
    state.iNumberOfWarning = 1;
    state.listError = MapCodes(m_vecErrorCode, m_dwErrorCount);
    state.listWarning = MapCodes(m_vecWarningCode, m_dwWarningCount);
    state.strSupplySerialNumber = SupplySerialNumber();
    state.enSpplyType = GetTonerTypeEnum(m_dwTonerType);
    state.dwRemainingToner = m_dwRemainingToner;
    state.dwWasteToner = 0;
    state.dwOPCRotation = 0;
    state.dwNumberOfPages = 0;
    state.dwNumberOfPrint = 0;
    state.dwPrintDotsCount = 0;
    state.dwPrinterNumOfPages = 0;
    state.dwPrinterNumOfPrint = 0;
}

QString UtilPrinterStatus::VendorName() const {
    return TextOf(m_szVendorName);
}
QString UtilPrinterStatus::ProductName() const {
    return TextOf(m_szProductName);
}
QString UtilPrinterStatus::SerialNumber() const {
    return TextOf(m_szSerialNumber);
}
QString UtilPrinterStatus::FWVersion() const {
    return TextOf(m_szFWVersion);
}
QString UtilPrinterStatus::FifthText() const {
    return TextOf(m_szFifthText);
}
QString UtilPrinterStatus::SupplySerialNumber() const {
    return TextOf(m_szSupplySerial);
}

bool DecodePrinterReply(const unsigned char* buf, unsigned long len, bool bZR, enZRVariant variant,
                        stPrinterState& state) {
    // A fresh decoder per reply: codes are appended and fields are never cleared, so reusing one
    // would mix replies.
    UtilPrinterStatus status(variant);
    if (bZR) {
        if (!status.parseRecvBuf_ZR(buf, len))
            return false;
        status.ToPrinterStateZR(state);
    } else {
        if (!status.parseRecvBuf(buf, len))
            return false;
        status.ToPrinterState(state);
    }
    state.iConnectFailCount = 0;
    return true;
}

bool ZRRemainingToner(const unsigned char* buf, unsigned long len, quint64& dwToner) {
    UtilPrinterStatus status(enZRVariant::Tool);
    // A list that decodes nothing (under 40 bytes, a count of 0, or no toner item of 3 or more
    // bytes) still returns true and gives 0.
    if (!status.parseRecvBuf_ZR(buf, len))
        return false;
    dwToner = status.RemainingToner();
    return true;
}
