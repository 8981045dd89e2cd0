/*
 * Builds the printer details dialog from one printer record. Fields turns the record's state into
 * label and value pairs, and CodeLines turns error and warning codes into "code: text" lines. The
 * constructor lays these out in a left column (a form, the error list, the warning list, then
 * Close) and puts a HistoryView beside it. The record is read only while the dialog is built;
 * afterwards the dialog keeps just the two list pointers.
 */
#include "printerdetails.h"

#include "historyview.h"
#include "printerstatusenum.h"
#include "tamoprintertoolwidget.h"
#include "utillanguagectrl.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
QString Number(quint64 v) {
    return QString::number(v);
}

// An empty input gives one placeholder line with no item flags, so it cannot be selected or
// focused as if it were a code. The height is capped at 90 pixels, so longer lists scroll inside
// the widget.
QListWidget* MakeList(const QStringList& listLine, const QString& strNone, QWidget* parent) {
    QListWidget* pList = new QListWidget(parent);
    if (listLine.isEmpty()) {
        pList->addItem(strNone);
        pList->item(0)->setFlags(Qt::NoItemFlags);
    } else {
        pList->addItems(listLine);
    }
    pList->setMaximumHeight(90);
    return pList;
}
} // namespace

// The order of the add calls is the order of the form's rows. bZR only changes how TonerText
// formats the remaining toner, and the counters are shown as plain decimal numbers.
QList<QPair<QString, QString>> PrinterDetails::Fields(const stPrinterManager& record,
                                                      int iLanguage) {
    const stPrinterState& s = record.stState;
    const bool bZR = IsZRPrinterModel(record.stInfo.enType);
    QList<QPair<QString, QString>> list;
    auto add = [&list](const QString& strLabel, const QString& strValue) {
        list.append(qMakePair(strLabel, strValue));
    };
    add(tr("打印机名称"), record.stInfo.strName);
    add(tr("型号"), record.stInfo.enType);
    add(tr("状态"), PrinterStatusText(s.enCurrentStatus, iLanguage));
    add(tr("厂商"), s.strVenderName);
    add(tr("产品"), s.strProductName);
    add(tr("序列号"), s.strPrinterSerialNumber);
    add(tr("固件版本"), s.strFWVersion);
    add(tr("剩余碳粉量"), TamoPrinterToolWidget::TonerText(s.dwRemainingToner, bZR));
    add(tr("废粉量"), Number(s.dwWasteToner));
    add(tr("耗材序列号"), s.strSupplySerialNumber);
    add(tr("鼓转数"), Number(s.dwOPCRotation));
    add(tr("页数"), Number(s.dwNumberOfPages));
    add(tr("打印数"), Number(s.dwNumberOfPrint));
    add(tr("打印点数"), Number(s.dwPrintDotsCount));
    add(tr("打印机总页数"), Number(s.dwPrinterNumOfPages));
    add(tr("打印机总打印数"), Number(s.dwPrinterNumOfPrint));
    return list;
}

// Input order and duplicates are kept. For example, code 12 gives "12: " followed by
// ConditionText(12, iLanguage). An empty input gives an empty list, which MakeList replaces with
// its placeholder.
QStringList PrinterDetails::CodeLines(const QList<int>& listCode, int iLanguage) {
    QStringList list;
    for (int iCode : listCode)
        list.append(QString::number(iCode) + QStringLiteral(": ") +
                    ConditionText(iCode, iLanguage));
    return list;
}

PrinterDetails::PrinterDetails(const stPrinterManager& record, int iLanguage, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("PrinterDetails"));
    setWindowTitle(tr("打印机详细信息") + QStringLiteral(" - ") + record.stInfo.strName);

    // Two columns: what the last reply told, and the printer's history.
    QHBoxLayout* pColumns = new QHBoxLayout(this);
    // The left column is added with no stretch, and the history view is added later with stretch
    // 1, so any extra width goes to the history.
    QVBoxLayout* pLayout = new QVBoxLayout;
    pColumns->addLayout(pLayout);
    QFormLayout* pForm = new QFormLayout;
    for (const auto& field : Fields(record, iLanguage)) {
        QLabel* pValue = new QLabel(field.second, this);
        // Reached with Tab (Qt gives selectable text no Tab focus of its own), so that a screen
        // reader reads each field with its label.
        pValue->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        pValue->setFocusPolicy(Qt::StrongFocus);
        pForm->addRow(field.first, pValue);
    }
    pLayout->addLayout(pForm);

    const QString strNone = tr("无");
    // Each list is named by the label above it, also to a screen reader.
    const QString strErrors = tr("错误");
    QLabel* pErrors = new QLabel(strErrors, this);
    pLayout->addWidget(pErrors);
    m_pListError = MakeList(CodeLines(record.stState.listError, iLanguage), strNone, this);
    m_pListError->setObjectName(QStringLiteral("listError"));
    m_pListError->setAccessibleName(strErrors);
    pErrors->setBuddy(m_pListError);
    pLayout->addWidget(m_pListError);
    const QString strWarnings = tr("警告");
    QLabel* pWarnings = new QLabel(strWarnings, this);
    pLayout->addWidget(pWarnings);
    m_pListWarning = MakeList(CodeLines(record.stState.listWarning, iLanguage), strNone, this);
    m_pListWarning->setObjectName(QStringLiteral("listWarning"));
    m_pListWarning->setAccessibleName(strWarnings);
    pWarnings->setBuddy(m_pListWarning);
    pLayout->addWidget(m_pListWarning);

    QDialogButtonBox* pButtons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    if (QPushButton* pClose = pButtons->button(QDialogButtonBox::Close))
        pClose->setText(tr("关闭"));
    // The Close button has the reject role, so it closes the dialog through reject(), as the
    // Escape key also does in a QDialog.
    connect(pButtons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    pLayout->addWidget(pButtons);

    // Made last, so that Tab goes through the fields, the lists and Close before the history.
    pColumns->addWidget(new HistoryView(record.stInfo, iLanguage, this), 1);
}
