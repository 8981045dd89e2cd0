// Decoder of one printer status reply: the standard status record or the ZR item list. The
// buffer always starts with 7 bytes the decoder never reads. A decoder object serves one reply:
// construct, parse once, convert into stPrinterState when the parse succeeded, discard.
#pragma once

#include "printerinfo.h"
#include "printerstatusenum.h"

#include <QString>

#include <array>
#include <vector>

class UtilPrinterStatus {
public:
    // Supply item ids of the standard record.
    static constexpr unsigned long c_dwSupplySerial = 0x0000;
    static constexpr unsigned long c_dwSupplyTonerType = 0x0001;
    static constexpr unsigned long c_dwSupplyRemainingToner = 0x1000;
    static constexpr unsigned long c_dwSupplyWasteToner = 0x1001;
    static constexpr unsigned long c_dwSupplyOPCRotation = 0x1002;
    static constexpr unsigned long c_dwSupplyNumberOfPages = 0x1003;
    static constexpr unsigned long c_dwSupplyNumberOfPrint = 0x1004;
    static constexpr unsigned long c_dwSupplyPrintDotsCount = 0x1100;
    static constexpr unsigned long c_dwSupplyPrinterNumOfPages = 0x1101;
    static constexpr unsigned long c_dwSupplyPrinterNumOfPrint = 0x1102;

    // Item types of the ZR list.
    static constexpr unsigned long c_dwZRPrinterStatus = 6;
    static constexpr unsigned long c_dwZRActivityStatus = 7;
    static constexpr unsigned long c_dwZRErrorCode = 9;
    static constexpr unsigned long c_dwZRWarningCode = 12;
    static constexpr unsigned long c_dwZRToner = 29;

    static constexpr unsigned long c_dwTextSize = 256;
    static constexpr unsigned long c_dwSupplySerialSize = 64;

    explicit UtilPrinterStatus(enZRVariant variant);

    // Big-endian value of n bytes for n = 2, 3, 4; p[0] alone for n = 1 or n >= 5; 0 for n = 0
    // or a null pointer (nothing is read then).
    static unsigned long byteToDWORD(const unsigned char* p, unsigned long n);

    // Stores one supply item of n value bytes. Reads at most min(n, 64) bytes of value and keeps
    // at most the id's kept size. Returns false for an id the record does not keep.
    bool setSuppliesData(unsigned long id, const unsigned char* value, unsigned long n);

    // Standard status record of n bytes: true when every field down to the last supply item lay
    // inside the buffer. On false, what was read so far stays stored.
    bool parseRecvBuf(const unsigned char* buf, unsigned long n);
    // ZR item list of n bytes, decoded by this object's variant: false only when a handled
    // item's value runs past the end.
    bool parseRecvBuf_ZR(const unsigned char* buf, unsigned long n);

    // Conversions after a successful parse. Each replaces exactly the fields its reply kind
    // defines and leaves iConnectFailCount alone.
    void ToPrinterState(stPrinterState& state) const;
    void ToPrinterStateZR(stPrinterState& state) const;

    enZRVariant Variant() const { return m_enVariant; }
    unsigned long StatusValue() const { return m_dwStatusValue; }
    unsigned long ErrorCount() const { return m_dwErrorCount; }
    unsigned long WarningCount() const { return m_dwWarningCount; }
    const std::vector<unsigned long>& ErrorCodes() const { return m_vecErrorCode; }
    const std::vector<unsigned long>& WarningCodes() const { return m_vecWarningCode; }
    unsigned long SupplyCount() const { return m_dwSupplyCount; }
    unsigned long VendorNameLength() const { return m_dwVendorNameLen; }
    unsigned long FifthTextLength() const { return m_dwFifthTextLen; }
    QString VendorName() const;
    QString ProductName() const;
    QString SerialNumber() const;
    QString FWVersion() const;
    QString FifthText() const;
    QString SupplySerialNumber() const;
    unsigned long TonerType() const { return m_dwTonerType; }
    unsigned long RemainingToner() const { return m_dwRemainingToner; }
    unsigned long WasteToner() const { return m_dwWasteToner; }
    unsigned long OPCRotation() const { return m_dwOPCRotation; }
    unsigned long NumberOfPages() const { return m_dwNumberOfPages; }
    unsigned long NumberOfPrint() const { return m_dwNumberOfPrint; }
    unsigned long PrintDotsCount() const { return m_dwPrintDotsCount; }
    unsigned long PrinterNumOfPages() const { return m_dwPrinterNumOfPages; }
    unsigned long PrinterNumOfPrint() const { return m_dwPrinterNumOfPrint; }

private:
    enZRVariant m_enVariant;

    std::vector<unsigned long> m_vecErrorCode;
    std::vector<unsigned long> m_vecWarningCode;

    // Raw fields keep one byte more than they hold, so they always end with a zero byte.
    std::array<unsigned char, 2> m_szLead1{};
    std::array<unsigned char, 3> m_szLead2{};
    std::array<unsigned char, 3> m_szLead3{};
    std::array<unsigned char, 3> m_szVendorNameLen{};
    std::array<unsigned char, c_dwTextSize> m_szVendorName{};
    unsigned long m_dwVendorNameLen = 0;
    std::array<unsigned char, 3> m_szProductNameLen{};
    std::array<unsigned char, c_dwTextSize> m_szProductName{};
    unsigned long m_dwProductNameLen = 0;
    std::array<unsigned char, 3> m_szSerialNumberLen{};
    std::array<unsigned char, c_dwTextSize> m_szSerialNumber{};
    unsigned long m_dwSerialNumberLen = 0;
    std::array<unsigned char, 3> m_szBeforeStatus{};
    std::array<unsigned char, 2> m_szStatus{};
    std::array<unsigned char, 2> m_szFifthTextLen{};
    std::array<unsigned char, c_dwTextSize> m_szFifthText{};
    std::array<unsigned char, 2> m_szErrorCount{};
    std::array<unsigned char, 3> m_szErrorCode{};
    std::array<unsigned char, 2> m_szWarningCount{};
    std::array<unsigned char, 3> m_szWarningCode{};
    unsigned long m_dwFifthTextLen = 0;
    unsigned long m_dwErrorCount = 0;
    unsigned long m_dwWarningCount = 0;
    unsigned long m_dwStatusValue = 0;
    std::array<unsigned char, c_dwTextSize> m_szFWVersion{};
    std::array<unsigned char, 2> m_szFWVersionLen{};
    std::array<unsigned char, 2> m_szTrail1{};
    std::array<unsigned char, 3> m_szTrail2{};
    std::array<unsigned char, 3> m_szTrail3{};
    std::array<unsigned char, 2> m_szSupplyCount{};
    unsigned long m_dwSupplyCount = 0;

    std::array<unsigned char, c_dwSupplySerialSize + 1> m_szSupplySerial{};
    std::array<unsigned char, 5> m_szTonerType{};
    std::array<unsigned char, 3> m_szRemainingToner{};
    std::array<unsigned char, 3> m_szWasteToner{};
    std::array<unsigned char, 3> m_szOPCRotation{};
    std::array<unsigned char, 5> m_szNumberOfPages{};
    std::array<unsigned char, 5> m_szNumberOfPrint{};
    std::array<unsigned char, 3> m_szPrintDotsCount{};
    std::array<unsigned char, 5> m_szPrinterNumOfPages{};
    std::array<unsigned char, 5> m_szPrinterNumOfPrint{};

    unsigned long m_dwTonerType = 0;
    unsigned long m_dwRemainingToner = 0;
    unsigned long m_dwWasteToner = 0;
    unsigned long m_dwOPCRotation = 0;
    unsigned long m_dwNumberOfPages = 0;
    unsigned long m_dwNumberOfPrint = 0;
    unsigned long m_dwPrintDotsCount = 0;
    unsigned long m_dwPrinterNumOfPages = 0;
    unsigned long m_dwPrinterNumOfPrint = 0;
};

// The one way both programs turn a reply into a status: decodes a standard status record, or a
// ZR item list by the given program's variant when bZR is set, and on success replaces the
// fields that reply kind defines in state and resets its iConnectFailCount to 0. On failure
// state stays as it was and false is returned.
bool DecodePrinterReply(const unsigned char* buf, unsigned long len, bool bZR, enZRVariant variant,
                        stPrinterState& state);

// The remaining toner of a ZR item list as the tool reads it (its toner item); false when the
// list does not decode that way. The service's own variant passes the toner item over, so the
// service takes the toner from here for what it records of a printer.
bool ZRRemainingToner(const unsigned char* buf, unsigned long len, quint64& dwToner);
