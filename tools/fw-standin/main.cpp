// Stand-in for the printer maker's firmware update program.
//
// The tray tool starts "bin/quorinQ381FW" from its menu entry "打印机更新助手". The maker's update
// program is not part of this product, so this program says so: it writes the message to standard
// error and, when a display is available, shows it in a message box. It changes nothing and exits
// with status 1 (no update was made).
#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdio>

namespace {

const char* const c_szTitle = "打印机更新助手 / Printer update assistant";
const char* const c_szText =
    "未安装打印机固件更新程序。本软件只显示打印机状态，不更新固件。\n"
    "No printer firmware update program is installed. This software only shows the printers' "
    "status; it does not update their firmware.";

bool HasDisplay() {
    // Without a platform to show a window on, QApplication would abort the program.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char* argv[]) {
    std::fprintf(stderr, "%s\n", c_szText);
    std::fflush(stderr);
    if (!HasDisplay())
        return 1;

    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(c_szTitle),
                    QString::fromUtf8(c_szText), QMessageBox::Ok);
    box.exec();
    return 1;
}
