#include "app/Styles.h"
#include "app/Unit1.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // The X11 instance name is the program's, whatever name it was started under, so that
    // WM_CLASS reads quorvane / Quorvane.
    if (qEnvironmentVariableIsEmpty("RESOURCE_NAME"))
        qputenv("RESOURCE_NAME", "quorvane");
    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("Quorvane")); // the title, and WM_CLASS's class
    application.setApplicationVersion(QStringLiteral(QUORVANE_VERSION));
    application.setDesktopFileName(QStringLiteral("quorvane"));
    TrySetStyle(QStringLiteral("Turquoise Gray"), true);
    TForm1 form;
    form.show();
    return application.exec();
}
