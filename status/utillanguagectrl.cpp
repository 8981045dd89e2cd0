/*
 * Holds the service's display texts as flat two-column tables, English then Chinese, and reads
 * them by status or condition code. TextColumnOf turns the desktop's language list into a column.
 * PrinterStatusText and ConditionText pass their table and its row count to TableText, which reads
 * entry 2 * code + column. Before that, TableText sends an out-of-range code to row 0 and an
 * out-of-range column to 1. The tables are constant and shared, so the lookups need no order.
 */
#include "utillanguagectrl.h"

#include <iterator>

// Rows are (English, Chinese); entry 2 * code + column.
const QString c_strStatusLanguageText[26] = {
    QStringLiteral("Unknown"),
    QStringLiteral("未知"),
    QStringLiteral("Version mismatch"),
    QStringLiteral("数据格式错误或版本不匹配"),
    QStringLiteral("Off-line"),
    QStringLiteral("脱机"),
    QStringLiteral("Ready"),
    QStringLiteral("就绪"),
    QStringLiteral("Initialize"),
    QStringLiteral("初始化"),
    QStringLiteral("Busy"),
    QStringLiteral("忙碌"),
    QStringLiteral("Canceling job"),
    QStringLiteral("正在取消任务"),
    QStringLiteral("Error"),
    QStringLiteral("错误"),
    QStringLiteral("Printing"),
    QStringLiteral("正在打印"),
    QStringLiteral("Scanning"),
    QStringLiteral("正在扫描"),
    QStringLiteral("Copying"),
    QStringLiteral("正在复印"),
    QStringLiteral("Reporting"),
    QStringLiteral("正在打印报告"),
    QString(),
    QString(),
};

// Fifty rows, one for each enErrorStatus value from 0 to 49 in order, which matches
// c_iErrorStatusCount. IsOwnMessage compares a queue's message with every entry here, in both
// columns.
const QString c_strErrorDescText[100] = {
    QStringLiteral("Unknown error status"),
    QStringLiteral("错误状态未知"),
    QStringLiteral("Fixer error"),
    QStringLiteral("定影器错误"),
    QStringLiteral("Laser damage"),
    QStringLiteral("激光损坏"),
    QStringLiteral("No scanner detected"),
    QStringLiteral("未检测到扫描仪"),
    QStringLiteral("Printer breakdown"),
    QStringLiteral("打印机故障"),
    QStringLiteral("High temperature printer"),
    QStringLiteral("打印机温度较高"),
    QStringLiteral("Front cover open"),
    QStringLiteral("前盖已打开"),
    QStringLiteral("Cartridge with an unsupported serial number inserted"),
    QStringLiteral("插入了不支持的序列号的碳粉盒"),
    QStringLiteral("Printer and cartridge do not match"),
    QStringLiteral("打印机和碳粉盒不匹配"),
    QStringLiteral("Toner cartridge is invalid"),
    QStringLiteral("碳粉盒无效"),
    QStringLiteral("Cartridge error"),
    QStringLiteral("碳粉盒错误"),
    QStringLiteral("Toner low"),
    QStringLiteral("碳粉不足"),
    QStringLiteral("Toner empty, low quality"),
    QStringLiteral("碳粉已用完，继续打印将影响质量"),
    QStringLiteral("Toner empty, replace cartridge"),
    QStringLiteral("碳粉已用完，请更换碳粉盒"),
    QStringLiteral("Toner is running out"),
    QStringLiteral("碳粉不足"),
    QStringLiteral("Cartridge will be full"),
    QStringLiteral("碳粉盒寿命将要耗尽"),
    QStringLiteral("Cartridge's life is full"),
    QStringLiteral("碳粉盒寿命已耗尽"),
    QStringLiteral("No toner cartridge is placed"),
    QStringLiteral("没有检测到碳粉盒"),
    QStringLiteral("The waste toner will be full"),
    QStringLiteral("废粉箱将满"),
    QStringLiteral("The waste toner full"),
    QStringLiteral("废粉箱已满"),
    QStringLiteral("Cartridge printing paper near the upper limit"),
    QStringLiteral("碳粉盒打印页数将达到极限"),
    QStringLiteral("Cartridge prints page limit reached"),
    QStringLiteral("打印页数已达到极限"),
    QStringLiteral("The printer will exceed the design life!"),
    QStringLiteral("本机将要超过设计寿命！"),
    QStringLiteral("The printer has exceeded the design life!"),
    QStringLiteral("本机已超过设计寿命！"),
    QStringLiteral("Printer memory overflow"),
    QStringLiteral("设备内存不足"),
    QStringLiteral("Cooling"),
    QStringLiteral("设备温度太高"),
    QStringLiteral("ADF paper jam"),
    QStringLiteral("ADF卡纸"),
    QStringLiteral("ADF no paper"),
    QStringLiteral("ADF中无纸"),
    QStringLiteral("ADF feed failed"),
    QStringLiteral("ADF抽纸失败"),
    QStringLiteral("Invalid setting error"),
    QStringLiteral("设置无效"),
    QStringLiteral("Paper tray is empty"),
    QStringLiteral("纸盘中无纸"),
    QStringLiteral("Manual feeder does not put paper"),
    QStringLiteral("手动进纸器中无纸"),
    QStringLiteral("Manual feeder stop"),
    QStringLiteral("手动进纸器异常"),
    QStringLiteral("Tray does not match"),
    QStringLiteral("纸张来源不匹配"),
    QStringLiteral("Paper jam inside"),
    QStringLiteral("设备内卡纸"),
    QStringLiteral("Paper jam in tray"),
    QStringLiteral("纸盒内卡纸"),
    QStringLiteral("Paper jam rear"),
    QStringLiteral("设备后部卡纸"),
    QStringLiteral("Paper size does not match"),
    QStringLiteral("纸张尺寸不匹配"),
    QStringLiteral("Initial setup error"),
    QStringLiteral("初始设置错误"),
    QStringLiteral("Tablet scan error"),
    QStringLiteral("平板扫描出错"),
    QStringLiteral("ADF scan without paper"),
    QStringLiteral("ADF无纸"),
    QStringLiteral("File size exceeds limit"),
    QStringLiteral("文件大小超过限制"),
    QStringLiteral("Printer breakdown"),
    QStringLiteral("打印机故障"),
    QStringLiteral("IP settings error"),
    QStringLiteral("IP设置错误"),
    QStringLiteral("IP conflict"),
    QStringLiteral("IP地址冲突"),
    QStringLiteral("Authentication failed"),
    QStringLiteral("身份识别失败"),
    QStringLiteral("Authentication Timeout"),
    QStringLiteral("打印用户已失效"),
    QStringLiteral("ADC fail"),
    QStringLiteral("系统错误 1302"),
    QStringLiteral("24Vmos breakdown"),
    QStringLiteral("系统错误 1303"),
    QStringLiteral("netsec on"),
    QStringLiteral("违规外连安全防护已开启"),
};

// Only a first entry of "en" alone, or "en" followed by a non-letter, counts as English. So
// "en-US" and "en" give 0, while "eng" gives 1 like every other language. An empty list also gives
// 1.
int TextColumnOf(const QStringList& listUiLanguages) {
    if (listUiLanguages.isEmpty())
        return 1;
    const QString& strFirst = listUiLanguages.first();
    const bool bEnglish = strFirst.startsWith(QLatin1String("en"), Qt::CaseInsensitive) &&
                          (strFirst.size() == 2 || !strFirst.at(2).isLetter());
    return bEnglish ? 0 : 1;
}

namespace {
// Out-of-range input is clamped rather than refused, so callers always get a table entry:
// ConditionText(55, 0) reads row 0, entry 0, and a language of 7 reads column 1.
QString TableText(const QString* pTable, int iRows, int iCode, int iLanguage) {
    if (iCode < 0 || iCode >= iRows)
        iCode = 0;
    if (iLanguage < 0 || iLanguage > 1)
        iLanguage = 1;
    return pTable[2 * iCode + iLanguage];
}
} // namespace

// The status table has 13 rows. Row 12 holds empty strings, so code 12 gives an empty text, while
// code 13 falls back to row 0. Code 2 in column 1 reads entry 5.
QString PrinterStatusText(int iCode, int iLanguage) {
    return TableText(c_strStatusLanguageText, std::size(c_strStatusLanguageText) / 2, iCode,
                     iLanguage);
}

// The 100 entries give 50 rows, so codes 0 to 49 each read their own row.
QString ConditionText(int iCode, int iLanguage) {
    return TableText(c_strErrorDescText, std::size(c_strErrorDescText) / 2, iCode, iLanguage);
}
