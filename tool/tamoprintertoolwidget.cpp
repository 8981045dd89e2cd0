#include "tamoprintertoolwidget.h"

#include "appsetting.h"
#include "desktopnotifier.h"
#include "desktopreasons.h"
#include "paths.h"
#include "printerdetails.h"
#include "printerstatusenum.h"
#include "statuswatch.h"
#include "toolaccess.h"
#include "toollanguage.h"
#include "tonerbardelegate.h"
#include "trddevicemanage.h"
#include "trayhostwatch.h"
#include "trdgetprinterstatus.h"
#include "ui_tamoprintertoolwidget.h"
#include "utillanguagectrl.h"
#include "utillog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDesktopWidget>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QMutexLocker>
#include <QProcess>
#include <QShowEvent>
#include <QStringList>
#include <QTableWidget>
#include <QTableWidgetItem>

namespace {
const char c_szIconPath[] = ":/Icon/Resource/Quorin.png";

// Every loop sees a stop request within half a second; this bound only matters for a loop
// stuck in a child process or a file system that does not answer.
constexpr int c_iTeardownBoundMs = 10000;

QString StatusText(int iCode, int iLanguage) {
    return PrinterStatusText(iCode, iLanguage);
}

QString ErrorText(int iCode, int iLanguage) {
    return ConditionText(iCode, iLanguage);
}

QString CodeList(const QList<int>& list) {
    QString str;
    for (int iCode : list)
        str += QString::number(iCode) + QLatin1Char(',');
    if (!str.isEmpty())
        str.chop(1);
    return str;
}

QByteArray Local(const QString& str) {
    return str.toLocal8Bit();
}
} // namespace

bool CheckIsHide(int argc, char** argv) {
    if (argv == nullptr)
        return false;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr)
            continue;
        if (QString::fromLatin1(argv[i]).compare(QLatin1String("-hide"), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString TamoPrinterToolWidget::ToolTitle() {
    return tr("Quorin激光打印机助手");
}

stToolLayout TamoPrinterToolWidget::ComputeLayout(int iDesktopWidth) {
    const float f = AppSetting::ScaleFactor(iDesktopWidth);
    auto s = [f](int v) { return AppSetting::ScaleLength(v, f); };
    stToolLayout layout;
    layout.sizeWindow = QSize(s(600), s(300));
    layout.rectTable = QRect(s(20), s(20), s(560), s(260));
    layout.aiColumnWidth[0] = s(120);
    layout.aiColumnWidth[1] = s(150);
    layout.aiColumnWidth[2] = s(85);
    layout.aiColumnWidth[3] = s(185);
    return layout;
}

QString TamoPrinterToolWidget::TonerText(quint64 dwRemainingToner, bool bZR) {
    const double dValue =
        bZR ? static_cast<double>(dwRemainingToner) : static_cast<double>(dwRemainingToner) / 100.0;
    return QString::asprintf("%.2f%%", dValue);
}

TamoPrinterToolWidget::TamoPrinterToolWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui::TamoPrinterToolWidget) {
    ToolAccess::InstallRoles();
    ui->setupUi(this);
    // Decoded once (a QIcon made from a file decodes it at once, 256 KB for this image) and shared
    // by the window, the tray's badged icons and the notifications.
    m_iconTool = QIcon(QString::fromLatin1(c_szIconPath));
    setWindowIcon(m_iconTool);

    const QRect rectDesktop = QApplication::desktop()->geometry();
    if (rectDesktop.width() > 1920) {
        const float f = AppSetting::ScaleFactor(rectDesktop.width());
        resize(AppSetting::ScaleLength(width(), f), AppSetting::ScaleLength(height(), f));
    }

    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);
    setFixedSize(width(), height());
    setWindowTitle(ToolTitle());
    move(AppSetting::CentredPosition(rectDesktop.size(), size()));

    m_pAppSetting = new AppSetting(nullptr);
    m_iStatusThreadCount = 0;

    InitLog();
    InitLanguage();
    InitDeviceTable();
    InitTrayIcon();
    InitThread();
}

TamoPrinterToolWidget::~TamoPrinterToolWidget() {
    StopWorkers();
    delete m_pAppSetting;
    delete ui;
}

QTableWidget* TamoPrinterToolWidget::Table() const {
    return ui->tableDeviceManage;
}

void TamoPrinterToolWidget::InitLog() {
    // Delivered with the log off; QUORIN_Q381_LOG=1 switches it on for support.
    SetLogEnable(false);
    ApplyLogEnvironment();
    const QRect rectDesktop = QApplication::desktop()->geometry();
    QLOG("desktop = %d, %d", rectDesktop.width(), rectDesktop.height());
    QLOG("platform %s", QGuiApplication::platformName().toUtf8().constData());
}

void TamoPrinterToolWidget::InitLanguage() {
    // Chinese unless the desktop's first language is English.
    m_iLanguage = ToolLanguage::TextColumn();
}

void TamoPrinterToolWidget::InitDeviceTable() {
    QLOG("InitDeviceTable start");
    QTableWidget* pTable = ui->tableDeviceManage;
    // A table lays itself out on every change of its rows, measuring its headers' texts, and that
    // loads the fonts (the Chinese one alone maps some MB): while the window has never been shown
    // the tool lives in the tray and needs no font. The headers come with the first show.
    pTable->horizontalHeader()->hide();
    pTable->verticalHeader()->hide();
    pTable->setColumnCount(4);
    pTable->horizontalHeader()->setStretchLastSection(true);
    pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pTable->setHorizontalHeaderLabels(
        {tr("打印机名称"), tr("连接方式"), tr("剩余碳粉量"), tr("状态")});
    pTable->resizeRowsToContents();
    // One printer per row, also for the keyboard: arrows move between rows, Enter opens the row's
    // details, Tab leaves the table.
    pTable->setAccessibleName(tr("打印机列表"));
    pTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    pTable->setSelectionMode(QAbstractItemView::SingleSelection);
    pTable->setTabKeyNavigation(false);

    float f = 1.0f;
    const int iDesktopWidth = QApplication::desktop()->geometry().width();
    if (iDesktopWidth > 1920) {
        f = AppSetting::ScaleFactor(iDesktopWidth);
        AppSetting::ScaleControl(pTable, f);
    }
    pTable->setColumnWidth(0, AppSetting::ScaleLength(120, f));
    pTable->setColumnWidth(1, AppSetting::ScaleLength(150, f));
    pTable->setColumnWidth(2, AppSetting::ScaleLength(85, f));
    pTable->setColumnWidth(3, AppSetting::ScaleLength(185, f));
    InitDetails();
    QLOG("InitDeviceTable end");
}

void TamoPrinterToolWidget::InitTrayIcon() {
    QLOG("InitTrayIcon start");
    // The icon itself is made once a tray host is there (TrayHostWatch); what it shows and its
    // menu are kept here until then.
    m_iconTray = m_iconTool;
    m_strTrayToolTip = ToolTitle();
    m_bTrayVisible = true;

    m_pActionShow = new QAction(tr("显示主界面"), this);
    m_pActionUpdateFW = new QAction(tr("打印机更新助手"), this);
    m_pActionSetting = new QAction(tr("设置"), this);
    m_pActionExit = new QAction(tr("退出"), this);
    connect(m_pActionShow, &QAction::triggered, this, &TamoPrinterToolWidget::SlotTrayActionShow);
    connect(m_pActionUpdateFW, &QAction::triggered, this,
            &TamoPrinterToolWidget::SlotTrayActionUpdateFW);
    connect(m_pActionSetting, &QAction::triggered, this,
            &TamoPrinterToolWidget::SlotTrayActionSetting);
    connect(m_pActionExit, &QAction::triggered, this, &TamoPrinterToolWidget::SlotTrayActionExit);

    m_pTrayMenu = new QMenu(this);
    m_pTrayMenu->addAction(m_pActionShow);
    m_pTrayMenu->addAction(m_pActionUpdateFW);
    m_pTrayMenu->addAction(m_pActionSetting);
    m_pTrayMenu->addAction(m_pActionExit);

    // The icon name is the one of the tool's desktop entry.
    m_pNotifier = new DesktopNotifier(ToolTitle(), QStringLiteral("printer"), m_iconTool,
                                      QDBusConnection::sessionBus(), this);
    connect(m_pNotifier, &DesktopNotifier::SgnNotified, this, [](const QString& strKey, uint uId) {
        QLOG("notification %u for %s", uId, Local(strKey).constData());
    });
    connect(m_pNotifier, &DesktopNotifier::SgnFailed, this,
            [this](const QString& /*strKey*/, const QString& strSummary, const QString& strBody,
                   DesktopNotifier::enUrgency enLevel) {
                ShowQtBalloon(strSummary, strBody,
                              enLevel == DesktopNotifier::enUrgency::Critical
                                  ? QSystemTrayIcon::Critical
                                  : QSystemTrayIcon::Warning);
            });
    m_pDesktopReasons = new DesktopReasons(QDBusConnection::sessionBus(), this);
    m_pTrayHostWatch = new TrayHostWatch(this, this);
    connect(m_pTrayHostWatch, &TrayHostWatch::SgnTrayHostAppeared, this,
            &TamoPrinterToolWidget::EnsureTrayIcon);
    QLOG("InitTrayIcon end");
}

void TamoPrinterToolWidget::EnsureTrayIcon() {
    if (m_pTrayIcon != nullptr)
        return;
    m_pTrayIcon = new QSystemTrayIcon(this);
    m_pTrayIcon->setIcon(m_iconTray);
    m_pTrayIcon->setToolTip(m_strTrayToolTip);
    m_pTrayIcon->setContextMenu(m_pTrayMenu);
    connect(m_pTrayIcon, &QSystemTrayIcon::activated, this,
            &TamoPrinterToolWidget::SlotActivatedTrayIcon);
    m_pTrayIcon->setVisible(m_bTrayVisible);
}

QSystemTrayIcon* TamoPrinterToolWidget::TrayIcon() {
    EnsureTrayIcon();
    return m_pTrayIcon;
}

void TamoPrinterToolWidget::InitThread() {
    QLOG("InitThread start");
    TrdDeviceManage* pDeviceManage = new TrdDeviceManage(nullptr);
    pDeviceManage->Init(&m_listPrinterManager);
    connect(this, &TamoPrinterToolWidget::SgnManageThreadStart, pDeviceManage,
            &TrdDeviceManage::SlotTaskStart);
    // The worker never returns to its event loop while it runs: the stop request must reach it
    // at once, in the emitting thread.
    connect(this, &TamoPrinterToolWidget::SgnThreadQuit, pDeviceManage,
            &TrdDeviceManage::SlotThreadQuit, Qt::DirectConnection);
    connect(pDeviceManage, &TrdDeviceManage::SgnUpdatePrinterList, this,
            &TamoPrinterToolWidget::SlotUpdatePrinterList);
    m_pStatusWatch = new StatusWatch(&m_listPrinterManager, this);
    m_pStatusWatch->SetListWorker(pDeviceManage);
    m_pStatusWatch->Start();
    m_stDeviceManage = StartWorkerThread(pDeviceManage);

    emit SgnManageThreadStart();
    QLOG("InitThread end");
}

void TamoPrinterToolWidget::StopWorkers() {
    // No wake reaches a worker that is going away.
    if (m_pStatusWatch != nullptr)
        m_pStatusWatch->Stop();
    // Every loop leaves at its next wait; quitting then ends each thread's event loop.
    emit SgnThreadQuit();
    QuitWorkerThread(m_stDeviceManage);
    for (const stWorkerThread& worker : qAsConst(m_listStatusWorker))
        QuitWorkerThread(worker);

    // A worker is destroyed only after its thread has ended; one still running at the bound is
    // left to the process exit rather than deleted under its loop.
    const QDeadlineTimer deadline(c_iTeardownBoundMs);
    if (!FinishWorkerThread(m_stDeviceManage, deadline))
        QLOG("list worker did not end in time");
    m_stDeviceManage = stWorkerThread();
    for (int i = 0; i < m_listStatusWorker.size(); ++i) {
        stWorkerThread& worker = m_listStatusWorker[i];
        if (!FinishWorkerThread(worker, deadline)) {
            QLOG("status reader %d did not end in time", i);
            static_cast<TrdGetPrinterStatus*>(worker.pWorker)->Detach();
        }
    }
    m_listStatusWorker.clear();
}

void TamoPrinterToolWidget::closeEvent(QCloseEvent* event) {
    hide();
    event->ignore();
}

void TamoPrinterToolWidget::showEvent(QShowEvent* event) {
    QTableWidget* pTable = ui->tableDeviceManage;
    if (pTable->horizontalHeader()->isHidden()) {
        pTable->horizontalHeader()->show();
        pTable->verticalHeader()->show();
        pTable->doItemsLayout();
    }
    QWidget::showEvent(event);
}

void TamoPrinterToolWidget::changeEvent(QEvent* /*event*/) {
    // Minimising is left to the window system; the window does not hide into the tray.
}

void TamoPrinterToolWidget::ShowTrayMessage(const QString& strTitle, const QString& strText,
                                            QSystemTrayIcon::MessageIcon icon) {
    QLOG("balloon %s: %s (%s)", Local(strTitle).constData(), Local(strText).constData(),
         icon == QSystemTrayIcon::Critical ? "critical" : "warning");
    // A desktop that announces the states the service puts on the CUPS queues may take the
    // message over.
    if (m_pDesktopReasons != nullptr) {
        m_pDesktopReasons->Offer(
            strTitle, [this, strTitle, strText, icon] { SendMessage(strTitle, strText, icon); });
        return;
    }
    SendMessage(strTitle, strText, icon);
}

void TamoPrinterToolWidget::SendMessage(const QString& strTitle, const QString& strText,
                                        QSystemTrayIcon::MessageIcon icon) {
    // The desktop's notification service when there is one, one notification per printer;
    // Qt's own balloon otherwise.
    const DesktopNotifier::enUrgency enLevel = icon == QSystemTrayIcon::Critical
                                                   ? DesktopNotifier::enUrgency::Critical
                                                   : DesktopNotifier::enUrgency::Normal;
    if (m_pNotifier != nullptr && m_pNotifier->Notify(strTitle, strTitle, strText, enLevel))
        return;
    ShowQtBalloon(strTitle, strText, icon);
}

void TamoPrinterToolWidget::ShowQtBalloon(const QString& strTitle, const QString& strText,
                                          QSystemTrayIcon::MessageIcon icon) {
    QLOG("no notification service: Qt balloon for %s", Local(strTitle).constData());
    ++m_iQtBalloonCount;
    // Without a tray host there is no icon for the balloon to point at.
    if (m_pTrayIcon != nullptr)
        m_pTrayIcon->showMessage(strTitle, strText, icon, 3000);
}

void TamoPrinterToolWidget::WatchTrayHost(bool bStartedHidden) {
    m_pTrayHostWatch->Start(bStartedHidden);
}

void TamoPrinterToolWidget::UpdateTrayState() {
    const enTrayState enWorst = WorstTrayState(m_listTrayRow);
    if (enWorst != m_enTrayState) {
        m_enTrayState = enWorst;
        m_iconTray = BadgedTrayIcon(m_iconTool, m_enTrayState);
        if (m_pTrayIcon != nullptr)
            m_pTrayIcon->setIcon(m_iconTray);
        QLOG("tray state %d", static_cast<int>(m_enTrayState));
    }
    const QString strToolTip = TrayToolTipText(ToolTitle(), m_listTrayRow);
    if (strToolTip != m_strTrayToolTip) {
        m_strTrayToolTip = strToolTip;
        if (m_pTrayIcon != nullptr)
            m_pTrayIcon->setToolTip(strToolTip);
    }
}

void TamoPrinterToolWidget::SlotActivatedTrayIcon(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger)
        SlotTrayActionShow();
}

void TamoPrinterToolWidget::SlotTrayActionShow() {
    if (!isActiveWindow()) {
        showNormal();
        // Also to the keyboard: the window the user asked for takes the focus.
        raise();
        activateWindow();
    }
}

void TamoPrinterToolWidget::SlotTrayActionUpdateFW() {
    // The whole path is the program; it gets no arguments and no shell.
    QProcess::startDetached(QuorinPaths::FirmwareProgram(), QStringList());
}

void TamoPrinterToolWidget::SlotTrayActionSetting() {
    m_pAppSetting->show();
    m_pAppSetting->raise();
    m_pAppSetting->activateWindow();
}

void TamoPrinterToolWidget::SlotTrayActionExit() {
    m_pAppSetting->close();
    hide();
    m_bTrayVisible = false;
    if (m_pTrayIcon != nullptr)
        m_pTrayIcon->hide();
    emit SgnThreadQuit();
    QApplication::quit();
}

void TamoPrinterToolWidget::SlotUpdatePrinterList() {
    QList<stPrinterInfo> listInfo;
    {
        QMutexLocker lock(&SharedListMutex());
        for (const stPrinterManager& bundle : qAsConst(m_listPrinterManager))
            listInfo.append(bundle.stInfo);
    }
    const int n = listInfo.size();

    m_listTrayRow.clear();
    QTableWidget* pTable = ui->tableDeviceManage;
    pTable->clearContents();
    pTable->setRowCount(n);
    for (int i = 0; i < n; ++i) {
        const stPrinterInfo& info = listInfo.at(i);
        const QString strConnect = info.iConnectType == CONNECT_TYPE_USB
                                       ? QStringLiteral("USB")
                                       : tr("网络(") + info.strPort + QLatin1Char(')');
        QTableWidgetItem* pName = new QTableWidgetItem(info.strName);
        // The whole name, also when the column cuts it.
        pName->setToolTip(info.strName);
        pTable->setItem(i, 0, pName);
        pTable->setItem(i, 1, new QTableWidgetItem(strConnect));
        pTable->setItem(i, 2, new QTableWidgetItem(QStringLiteral("0.00%")));
        pTable->setItem(i, 3,
                        new QTableWidgetItem(StatusText(PRINTER_STATUS_OFFLINE, m_iLanguage)));
        ToolAccess::UpdateRowHeader(pTable, i);
        stTrayRow row;
        row.strName = info.strName;
        row.strStatusText = StatusText(PRINTER_STATUS_OFFLINE, m_iLanguage);
        m_listTrayRow.append(row);
    }
    UpdateTrayState();

    // One reader per index, started once: readers of vanished indexes wait until their index
    // is valid again.
    for (int k = m_iStatusThreadCount; k < n; ++k) {
        TrdGetPrinterStatus* pWorker = new TrdGetPrinterStatus(nullptr);
        pWorker->Init(k, &m_listPrinterManager);
        connect(this, &TamoPrinterToolWidget::SgnStatusThreadStart, pWorker,
                &TrdGetPrinterStatus::SlotTaskStart);
        connect(this, &TamoPrinterToolWidget::SgnThreadQuit, pWorker,
                &TrdGetPrinterStatus::SlotThreadQuit, Qt::DirectConnection);
        connect(pWorker, &TrdGetPrinterStatus::SgnUpdatePrinterStatus, this,
                &TamoPrinterToolWidget::SlotUpdatePrinterStatus);
        m_pStatusWatch->AddReader(pWorker);
        m_listStatusWorker.append(StartWorkerThread(pWorker));
        emit SgnStatusThreadStart();
    }
    if (n > m_iStatusThreadCount)
        m_iStatusThreadCount = n;
    // The rebuilt bundles start off-line: every reader looks at its file again now.
    m_pStatusWatch->WakeAllReaders();

    DebugOutputPrinterInfo();
}

void TamoPrinterToolWidget::SlotUpdatePrinterStatus(int index) {
    stPrinterManager record;
    {
        QMutexLocker lock(&SharedListMutex());
        // A report that arrives after the list shrank names no row any more.
        if (index < 0 || index >= m_listPrinterManager.size())
            return;
        record = m_listPrinterManager.at(index);
    }
    QTableWidget* pTable = ui->tableDeviceManage;
    if (index >= pTable->rowCount())
        return;

    auto setCell = [pTable, index](int iColumn, const QString& strText) {
        QTableWidgetItem* pItem = pTable->item(index, iColumn);
        if (pItem == nullptr)
            pTable->setItem(index, iColumn, new QTableWidgetItem(strText));
        else
            pItem->setText(strText);
    };

    const stPrinterState& state = record.stState;
    // The family follows the queue's model, the same test the service made when it asked the
    // printer: its toner is reported in whole percent.
    const bool bZR = IsZRPrinterModel(record.stInfo.enType);
    const QString strToner = TonerText(state.dwRemainingToner, bZR);
    setCell(2, strToner);

    QString strText;
    if (!state.listError.isEmpty()) {
        strText = ErrorText(state.listError.first(), m_iLanguage);
        ShowTrayMessage(record.stInfo.strName, strText, QSystemTrayIcon::Critical);
    } else {
        strText = StatusText(state.enCurrentStatus, m_iLanguage);
        if (!state.listWarning.isEmpty()) {
            const QString strWarning = ErrorText(state.listWarning.first(), m_iLanguage);
            ShowTrayMessage(record.stInfo.strName, strWarning, QSystemTrayIcon::Warning);
            if (state.enCurrentStatus == PRINTER_STATUS_PRINTING)
                strText += QLatin1Char('(') + strWarning + QLatin1Char(')');
        }
    }
    setCell(3, strText);
    ToolAccess::UpdateRowHeader(pTable, index);
    if (index < m_listTrayRow.size()) {
        stTrayRow& row = m_listTrayRow[index];
        row.strStatusText = strText;
        row.dToner = bZR ? static_cast<double>(state.dwRemainingToner)
                         : static_cast<double>(state.dwRemainingToner) / 100.0;
        row.strForecast =
            m_forecasts.Text(record.stInfo.strName, state.dwRemainingToner,
                             state.dwPrinterNumOfPages, QDateTime::currentSecsSinceEpoch());
        row.enState = PrinterTrayState(state);
        UpdateTrayState();
    }
    // What the row shows now, for support and for measuring how fast a change reaches it.
    QLOG("row %d %s: toner=%s status=%s", index, Local(record.stInfo.strName).constData(),
         Local(strToner).constData(), Local(strText).constData());

    DebugOutputPrinterStatus(index);
}

void TamoPrinterToolWidget::InitDetails() {
    QTableWidget* pTable = ui->tableDeviceManage;
    pTable->setItemDelegateForColumn(2, new TonerBarDelegate(pTable));
    // A double click, or Enter on the current row (and a single click where the desktop opens
    // items so).
    connect(pTable, &QAbstractItemView::activated, this,
            [this](const QModelIndex& index) { ShowPrinterDetails(index.row()); });
    pTable->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(pTable, &QWidget::customContextMenuRequested, this, [this, pTable](const QPoint& pt) {
        const int iRow = pTable->rowAt(pt.y());
        if (iRow < 0)
            return;
        QMenu menu(this);
        QAction* pDetails = menu.addAction(tr("详细信息"));
        if (menu.exec(pTable->viewport()->mapToGlobal(pt)) == pDetails)
            ShowPrinterDetails(iRow);
    });
}

PrinterDetails* TamoPrinterToolWidget::ShowPrinterDetails(int iRow) {
    stPrinterManager record;
    {
        QMutexLocker lock(&SharedListMutex());
        if (iRow < 0 || iRow >= m_listPrinterManager.size())
            return nullptr;
        record = m_listPrinterManager.at(iRow);
    }
    PrinterDetails* pDetails = new PrinterDetails(record, m_iLanguage, this);
    pDetails->setWindowFlags(pDetails->windowFlags() | Qt::Window);
    pDetails->setAttribute(Qt::WA_DeleteOnClose);
    pDetails->show();
    pDetails->raise();
    pDetails->activateWindow();
    return pDetails;
}

void TamoPrinterToolWidget::DebugOutputPrinterInfo() {
    if (!IsLogEnabled())
        return;
    QList<stPrinterInfo> listInfo;
    {
        QMutexLocker lock(&SharedListMutex());
        for (const stPrinterManager& bundle : qAsConst(m_listPrinterManager))
            listInfo.append(bundle.stInfo);
    }
    QLOG("printer number=%d", listInfo.size());
    for (int i = 0; i < listInfo.size(); ++i) {
        const stPrinterInfo& info = listInfo.at(i);
        QLOG("printer[%d] %s=%s", i, Local(info.strName).constData(),
             Local(info.strPort).constData());
        QLOG("%s: enType=%s", Local(info.strName).constData(), Local(info.enType).constData());
        QLOG("%s: iConnectType=%d", Local(info.strName).constData(), info.iConnectType);
    }
}

void TamoPrinterToolWidget::DebugOutputPrinterStatus(int index) {
    if (!IsLogEnabled())
        return;
    stPrinterManager record;
    {
        QMutexLocker lock(&SharedListMutex());
        if (index < 0 || index >= m_listPrinterManager.size())
            return;
        record = m_listPrinterManager.at(index);
    }
    const QByteArray baName = Local(record.stInfo.strName);
    const char* n = baName.constData();
    const stPrinterState& s = record.stState;
    QLOG("printer[%d]=%s", index, n);
    QLOG("%s: strPrinterSerialNumber=%s", n, Local(s.strPrinterSerialNumber).constData());
    QLOG("%s: enCurrentStatus=%d", n, s.enCurrentStatus);
    QLOG("%s: strFWVersion=%s", n, Local(s.strFWVersion).constData());
    QLOG("%s: strVenderName=%s", n, Local(s.strVenderName).constData());
    QLOG("%s: strProductName=%s", n, Local(s.strProductName).constData());
    QLOG("%s: iNumberOfError=%d", n, s.listError.size());
    QLOG("%s: iNumberOfWarning=%d", n, s.listWarning.size());
    QLOG("%s: error code=%s", n, Local(CodeList(s.listError)).constData());
    QLOG("%s: warning code=%s", n, Local(CodeList(s.listWarning)).constData());
    QLOG("%s: strSupplySerialNumber=%s", n, Local(s.strSupplySerialNumber).constData());
    QLOG("%s: enSpplyType=%d", n, s.enSpplyType);
    QLOG("%s: dwRemainingToner=%lu", n, static_cast<unsigned long>(s.dwRemainingToner));
    QLOG("%s: dwWasteToner=%lu", n, static_cast<unsigned long>(s.dwWasteToner));
    QLOG("%s: dwOPCRotation=%lu", n, static_cast<unsigned long>(s.dwOPCRotation));
    QLOG("%s: dwNumberOfPages=%lu", n, static_cast<unsigned long>(s.dwNumberOfPages));
    QLOG("%s: dwNumberOfPrint=%lu", n, static_cast<unsigned long>(s.dwNumberOfPrint));
    QLOG("%s: dwPrintDotsCount=%lu", n, static_cast<unsigned long>(s.dwPrintDotsCount));
    QLOG("%s: dwPrinterNumOfPages=%lu", n, static_cast<unsigned long>(s.dwPrinterNumOfPages));
    QLOG("%s: dwPrinterNumOfPrint=%lu", n, static_cast<unsigned long>(s.dwPrinterNumOfPrint));
}
