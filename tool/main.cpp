// Entry of the tray tool: one copy per machine, the main window with its tray icon, hidden at
// start with "-hide".
#include "paths.h"
#include "sessionplatform.h"
#include "tamoprintertoolwidget.h"
#include "toollanguage.h"
#include "utilthreadbase.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

int main(int argc, char* argv[]) {
    QuorinPaths::SetProgram(QuorinPaths::enProgram::Tool);
    SessionPlatform::ApplyFallback();
    QApplication app(argc, argv);
    // Hiding the window into the tray must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // The English forms of the tool's own texts on an English desktop.
    ToolLanguage::InstallTranslator(&app);

    if (CheckIsRunning()) {
        const QString strTitle = TamoPrinterToolWidget::ToolTitle();
        QMessageBox* pBox =
            new QMessageBox(QMessageBox::Information, strTitle,
                            strTitle + QCoreApplication::translate("main", "已经处于运行中！"),
                            QMessageBox::Ok, nullptr);
        if (QAbstractButton* pOk = pBox->button(QMessageBox::Ok))
            pOk->setText(QCoreApplication::translate("main", "确  定"));
        pBox->exec();
        delete pBox;
        return 0;
    }

    TamoPrinterToolWidget* pWidget = new TamoPrinterToolWidget(nullptr);
    const bool bHide = CheckIsHide(argc, argv);
    if (bHide)
        pWidget->hide();
    else
        pWidget->show();
    pWidget->WatchTrayHost(bHide);

    const int iResult = QApplication::exec();
    delete pWidget;
    return iResult;
}
