#include "app/Styles.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QStyleFactory>

#include <array>

namespace {

struct TStyleResource
{
    char const* Name;
    char const* Path; // a style sheet among the program's resources
};

constexpr std::array StyleResources {
    TStyleResource { "Turquoise Gray", ":/styles/TurquoiseGray.qss" },
};

} // namespace

bool TrySetStyle(QString const& Name, bool ShowErrorDialog)
{
    for (auto const& style : StyleResources) {
        if (Name.compare(QLatin1String(style.Name), Qt::CaseInsensitive) != 0)
            continue;
        QFile file(QString::fromLatin1(style.Path));
        if (!file.open(QIODevice::ReadOnly))
            break;
        // Fusion draws every control itself, so the sheet looks the same on any desktop.
        if (auto* base = QStyleFactory::create(QStringLiteral("Fusion")))
            QApplication::setStyle(base);
        qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
        return true;
    }
    if (ShowErrorDialog) {
        QMessageBox box(QMessageBox::Critical, QApplication::applicationName(),
            QStringLiteral("Style '") + Name + QStringLiteral("' not found"), QMessageBox::Close);
        box.setObjectName(QStringLiteral("StyleNotFound"));
        box.setTextFormat(Qt::PlainText); // the name is shown as given, never as markup
        box.exec();
    }
    return false;
}
