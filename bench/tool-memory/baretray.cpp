// The least a Qt 5 tray program holds: an icon from a file in the tray, its menu, a tool tip and a
// hidden window. The tool's memory is measured beside it.
//   bench_tray_bare ICON.png
#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (argc < 2)
        return 2;
    QWidget window;
    QMenu menu;
    menu.addAction(QStringLiteral("Show"), &window, &QWidget::show);
    menu.addAction(QStringLiteral("Quit"), &app, &QApplication::quit);
    QSystemTrayIcon tray(QIcon(QString::fromLocal8Bit(argv[1])));
    tray.setContextMenu(&menu);
    tray.setToolTip(QStringLiteral("bare tray"));
    tray.show();
    return QApplication::exec();
}
